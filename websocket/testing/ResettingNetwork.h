// A network whose server's system resets the connection when the test says
// so, reported as this build's sockets report a reset (PeerResetStatus):
// Wine's sockets never send one, so the tests of a reset run on every build
// through this. The reset comes behind what the server sent before it: the
// client receives those bytes and the end of the stream first; a reset after
// that end shows only as the pending error, as with a real socket. Until the
// reset, everything is the system's.
#pragma once

#include <memory>
#include <mutex>

#include "platform/socket.h"

namespace pelliport::websocket::testing {

class ResettingNetwork : public Network {
 public:
  std::unique_ptr<TcpSocket> CreateTcpSocket() override;
  // The server's system resets the newest connection now.
  void ResetNow();
  // The server's system answers the next text frame the client sends on the
  // newest connection with a reset, as when the server has closed without
  // reading: the send itself succeeds.
  void ResetOnText();

  // Shared between the network and its socket.
  struct State {
    std::mutex mutex;
    bool resetOnText = false;
    bool reset = false;    // the reset has come
    bool taken = false;    // a call has met it (a receive, a send or the pending error)
    bool endSeen = false;  // a receive returned the server's end before the reset was met
  };

 private:
  std::mutex mutex_;
  std::shared_ptr<State> newest_;
};

}  // namespace pelliport::websocket::testing
