// TCP on the loopback address: the WebSocket client's connection to the
// desktop application. socket_posix.cpp uses BSD sockets, socket_win32.cpp
// Windows Sockets 2. The tests' listener is platform/testing/Loopback.h.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

namespace pelliport {

// Empty text: success; otherwise the system's text for the failure.
struct SocketStatus {
  std::u16string error;
  bool timedOut = false;  // a connect or send that did not finish by its deadline
  // The peer's system reset the connection. A reset reaches the first call
  // that meets it as "reset", later ones as "broken pipe" or the like; both
  // are reported as the reset, with the system's text for a reset, so that
  // which thread met it first changes nothing.
  bool reset = false;
  bool Ok() const { return error.empty(); }
};

struct ReceiveResult {
  std::size_t count = 0;  // bytes received; 0 with an empty error: the peer ended its side
  std::u16string error;
  bool reset = false;  // as in SocketStatus
};

enum class WaitResult { Readable, TimedOut, Failed };

// One IPv4 stream socket; closed when destroyed.
//
// Threads: one thread may wait and receive while another sends, and any
// thread may shut the socket down to wake a waiting reader. Close() is for
// the owner once no other thread uses the socket any more.
class TcpSocket {
 public:
  virtual ~TcpSocket() = default;

  // Creates the socket, binds it to any local address and port, switches
  // Nagle's algorithm off and connects to 127.0.0.1 and the port. Waits
  // until the system completes or refuses the connection, but never past
  // the deadline (a listener whose queue is full makes the system retry for
  // minutes): then it fails with `timedOut` set.
  virtual SocketStatus ConnectLoopback(std::uint16_t port, std::chrono::steady_clock::time_point deadline) = 0;
  // Sends all bytes, repeating the send call until all are taken, but
  // never past the deadline: a peer that stops reading cannot hold the
  // sender. A send cut off by the deadline fails with `timedOut` set; the
  // connection is then of no further use.
  virtual SocketStatus SendAll(std::span<const std::uint8_t> bytes,
                               std::chrono::steady_clock::time_point deadline) = 0;
  // Waits until bytes or the end of the stream can be received.
  virtual WaitResult WaitReadable(std::chrono::milliseconds timeout) = 0;
  virtual ReceiveResult Receive(std::span<std::uint8_t> into) = 0;
  // The error the system holds for the socket (SO_ERROR), taken and cleared:
  // after the peer's end of the stream, a reset that follows it shows only
  // here, since every later receive returns the end again.
  virtual SocketStatus PendingError() = 0;
  // Whether the peer's system has acknowledged every byte sent and the end
  // of the sending direction; none where the system does not tell. A peer
  // whose socket is closed answers with a reset instead, so once all is
  // acknowledged, no reset for what was sent can come any more.
  virtual std::optional<bool> AllSentAcknowledged() = 0;
  // Ends the sending direction: the peer sees the end of the stream.
  virtual void ShutdownSend() = 0;
  // Ends both directions; a thread waiting for bytes wakes up.
  virtual void ShutdownBoth() = 0;
  virtual void Close() = 0;
  virtual bool IsOpen() const = 0;
};

// A new, not yet connected socket of this build's system.
std::unique_ptr<TcpSocket> CreateSystemTcpSocket();

// The network: where the host gets its sockets.
class Network {
 public:
  virtual ~Network() = default;
  // A new TCP socket of this build's system (socket_posix.cpp, socket_win32.cpp).
  virtual std::unique_ptr<TcpSocket> CreateTcpSocket() { return CreateSystemTcpSocket(); }
};

}  // namespace pelliport
