// A network whose sockets stall every pong they send, as a send does when
// the server has stopped reading and the buffers are full: the send waits
// until its deadline (then fails as timed out) or until the socket is shut
// down (then fails as a real send would). Everything else is the system's.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "platform/socket.h"

namespace pelliport::websocket::testing {

class StallingNetwork : public Network {
 public:
  std::unique_ptr<TcpSocket> CreateTcpSocket() override;
  // Waits until a pong has begun to stall; false after the patience.
  bool WaitForStall(std::chrono::milliseconds patience);

  // Shared with the sockets.
  struct State {
    std::mutex mutex;
    std::condition_variable changed;
    bool stalled = false;
  };

 private:
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace pelliport::websocket::testing
