// The server side of loopback TCP, for servers that tests and benchmarks
// run in the desktop application's place: a listener on 127.0.0.1, whose
// connections are the system's own sockets, and a reset of one of them.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/socket.h"

namespace pelliport {

class TcpListener {
 public:
  virtual ~TcpListener() = default;
  virtual std::uint16_t Port() const = 0;
  // The next connection, or null when none arrives within the timeout.
  virtual std::unique_ptr<TcpSocket> Accept(std::chrono::milliseconds timeout) = 0;
};

// Listens on 127.0.0.1 and the port (0: a free port the system picks), with
// a queue of `backlog` waiting connections (0: the system's most). Null
// when that fails; `error` then holds the system's text.
std::unique_ptr<TcpListener> ListenOnLoopback(std::uint16_t port, std::u16string& error, int backlog = 0);

// A listener that never accepts, its queue filled by connections of its
// own, as when the application behind it hangs: the system neither
// completes nor refuses a further connect but retries it for minutes.
struct FullListener {
  std::unique_ptr<TcpListener> listener;
  std::vector<std::unique_ptr<TcpSocket>> queued;
};
// None where the queue cannot be filled so (a system that refuses instead);
// `error` then says why.
std::optional<FullListener> ListenWithFullQueue(std::u16string& error);

// Closes a connection that a listener accepted so that the peer sees it
// reset (RST) instead of the end of the stream.
void ResetConnection(TcpSocket& accepted);

// Whether such a reset reaches the peer as a reset. Linux and Windows reset;
// Wine closes the socket with a plain end of the stream whatever the linger
// option says, so tests of a reset are not run there.
bool PeersSeeResets();

// The status with which this build's sockets report a reset by the peer's
// system: the same kind and text, for test sockets that stand in for one.
SocketStatus PeerResetStatus();

}  // namespace pelliport
