/*
 * One State is shared by the network and every socket it creates, so any socket's stalled pong is
 * seen by WaitForStall, while the shutdown flag is per socket. A send starting with 0x8A, the
 * pongs, never reaches the real socket.
 */
#include "websocket/testing/StallingNetwork.h"

namespace pelliport::websocket::testing {
namespace {

class StallingSocket : public TcpSocket {
 public:
  StallingSocket(std::unique_ptr<TcpSocket> real, std::shared_ptr<StallingNetwork::State> state)
      : real_(std::move(real)), state_(std::move(state)) {}

  SocketStatus ConnectLoopback(std::uint16_t port, std::chrono::steady_clock::time_point deadline) override {
    return real_->ConnectLoopback(port, deadline);
  }
  SocketStatus SendAll(std::span<const std::uint8_t> bytes, std::chrono::steady_clock::time_point deadline) override {
    if (bytes.empty() || bytes[0] != 0x8A) return real_->SendAll(bytes, deadline);
    std::unique_lock lock(state_->mutex);
    state_->stalled = true;
    state_->changed.notify_all();
    // A shutdown ends the wait as a broken pipe; reaching the deadline ends it as timed out.
    if (state_->changed.wait_until(lock, deadline, [this] { return shutDown_; })) return {u"Broken pipe", false, true};
    return {u"Send timed out", true};
  }
  WaitResult WaitReadable(std::chrono::milliseconds timeout) override { return real_->WaitReadable(timeout); }
  ReceiveResult Receive(std::span<std::uint8_t> into) override { return real_->Receive(into); }
  SocketStatus PendingError() override { return real_->PendingError(); }
  std::optional<bool> AllSentAcknowledged() override { return real_->AllSentAcknowledged(); }
  void ShutdownSend() override {
    // Waking before the real shutdown ends a send stalled on another thread; shutDown_ stays set,
    // so any later pong fails at once.
    Wake();
    real_->ShutdownSend();
  }
  void ShutdownBoth() override {
    Wake();
    real_->ShutdownBoth();
  }
  void Close() override { real_->Close(); }
  bool IsOpen() const override { return real_->IsOpen(); }

 private:
  void Wake() {
    std::lock_guard lock(state_->mutex);
    shutDown_ = true;
    state_->changed.notify_all();
  }

  std::unique_ptr<TcpSocket> real_;
  std::shared_ptr<StallingNetwork::State> state_;
  bool shutDown_ = false;  // guarded by state_->mutex
};

}  // namespace

std::unique_ptr<TcpSocket> StallingNetwork::CreateTcpSocket() {
  return std::make_unique<StallingSocket>(Network::CreateTcpSocket(), state_);
}

// The stalled flag is never cleared, so after the first stall this returns true at once.
bool StallingNetwork::WaitForStall(std::chrono::milliseconds patience) {
  std::unique_lock lock(state_->mutex);
  return state_->changed.wait_for(lock, patience, [this] { return state_->stalled; });
}

}  // namespace pelliport::websocket::testing
