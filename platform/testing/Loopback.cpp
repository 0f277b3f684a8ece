#include "platform/testing/Loopback.h"

namespace pelliport {

std::optional<FullListener> ListenWithFullQueue(std::u16string& error) {
  using namespace std::chrono_literals;
  FullListener full;
  full.listener = ListenOnLoopback(0, error, 1);
  if (!full.listener) return std::nullopt;
  // The queue holds a connection or two beyond its stated length; connect
  // until one is left waiting.
  for (int i = 0; i < 16; ++i) {
    std::unique_ptr<TcpSocket> socket = CreateSystemTcpSocket();
    const SocketStatus status = socket->ConnectLoopback(full.listener->Port(), std::chrono::steady_clock::now() + 300ms);
    if (status.timedOut) return full;
    if (!status.Ok()) {
      error = u"the system refuses connects to a full queue: " + status.error;
      return std::nullopt;
    }
    full.queued.push_back(std::move(socket));
  }
  error = u"the queue does not fill";
  return std::nullopt;
}

}  // namespace pelliport
