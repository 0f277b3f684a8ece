/*
 * Each socket wraps a real one and consults the State shared with its network before delegating.
 * Once the reset has come, sends fail with it, receives first drain what the real socket still
 * holds, and the taken flag lets receives and the pending error report the reset only once.
 */
#include "websocket/testing/ResettingNetwork.h"

#include <algorithm>

#include "platform/testing/Loopback.h"

namespace pelliport::websocket::testing {
namespace {

using Clock = std::chrono::steady_clock;

class ResettingSocket : public TcpSocket {
 public:
  ResettingSocket(std::unique_ptr<TcpSocket> real, std::shared_ptr<ResettingNetwork::State> state)
      : real_(std::move(real)), state_(std::move(state)) {}

  SocketStatus ConnectLoopback(std::uint16_t port, Clock::time_point deadline) override {
    return real_->ConnectLoopback(port, deadline);
  }

  SocketStatus SendAll(std::span<const std::uint8_t> bytes, Clock::time_point deadline) override {
    {
      std::lock_guard lock(state_->mutex);
      if (state_->reset) {
        // The first call meets the reset, later ones a broken pipe: both a reset.
        state_->taken = true;
        return PeerResetStatus();
      }
    }
    const SocketStatus status = real_->SendAll(bytes, deadline);
    std::lock_guard lock(state_->mutex);
    // Only a successful send whose first byte is 0x81, the text frames ResetOnText means, arms the
    // reset; that send still returns its own success.
    if (status.Ok() && !bytes.empty() && bytes[0] == 0x81 && state_->resetOnText) state_->reset = true;
    return status;
  }

  WaitResult WaitReadable(std::chrono::milliseconds timeout) override {
    // In short slices, so that a reset wakes a waiting reader as it would.
    const Clock::time_point deadline = Clock::now() + timeout;
    for (;;) {
      if (Reset()) return WaitResult::Readable;
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
      const WaitResult wait = real_->WaitReadable(std::clamp(left, std::chrono::milliseconds::zero(), kSlice));
      // Example: a 5 ms timeout waits 2, 2, then 1 ms; a readable result or an error returns at
      // once, and the last slice's timeout is returned as is.
      if (wait != WaitResult::TimedOut || left <= kSlice) return wait;
    }
  }

  ReceiveResult Receive(std::span<std::uint8_t> into) override {
    if (!Reset()) return real_->Receive(into);
    // What the server sent before the reset comes first.
    if (real_->WaitReadable(std::chrono::milliseconds::zero()) == WaitResult::Readable) {
      const ReceiveResult received = real_->Receive(into);
      if (received.count > 0) return received;
      // No bytes and no error is the server's end; recording it, unless the reset was already met,
      // makes later receives return a closed stream instead of the reset.
      if (received.error.empty()) {
        std::lock_guard lock(state_->mutex);
        if (!state_->taken) state_->endSeen = true;
        return received;
      }
    }
    std::lock_guard lock(state_->mutex);
    // After the end or once met, receives end like a closed stream.
    if (state_->endSeen || state_->taken) return {};
    // First meeting of the reset: it is reported here once, and marking it taken keeps later
    // receives and the pending error from reporting it again.
    state_->taken = true;
    const SocketStatus reset = PeerResetStatus();
    return {0, reset.error, reset.reset};
  }

  SocketStatus PendingError() override {
    {
      std::lock_guard lock(state_->mutex);
      if (state_->reset) {
        // Once a receive or a send has met the reset, the pending error is empty.
        if (state_->taken) return {};
        state_->taken = true;
        return PeerResetStatus();
      }
    }
    return real_->PendingError();
  }

  std::optional<bool> AllSentAcknowledged() override {
    const std::optional<bool> acknowledged = real_->AllSentAcknowledged();
    // Answered by the reset, not acknowledged, where the system tells.
    if (acknowledged && Reset()) return false;
    return acknowledged;
  }

  void ShutdownSend() override { real_->ShutdownSend(); }
  void ShutdownBoth() override { real_->ShutdownBoth(); }
  void Close() override { real_->Close(); }
  bool IsOpen() const override { return real_->IsOpen(); }

 private:
  static constexpr std::chrono::milliseconds kSlice {2};

  bool Reset() {
    std::lock_guard lock(state_->mutex);
    return state_->reset;
  }

  std::unique_ptr<TcpSocket> real_;
  std::shared_ptr<ResettingNetwork::State> state_;
};

}  // namespace

// Each socket gets its own State and only the newest is kept, so ResetNow and ResetOnText act on
// the latest connection and never on earlier ones.
std::unique_ptr<TcpSocket> ResettingNetwork::CreateTcpSocket() {
  auto state = std::make_shared<State>();
  {
    std::lock_guard lock(mutex_);
    newest_ = state;
  }
  return std::make_unique<ResettingSocket>(Network::CreateTcpSocket(), std::move(state));
}

void ResettingNetwork::ResetNow() {
  std::lock_guard lock(mutex_);
  // Before any socket has been created, nothing happens.
  if (!newest_) return;
  std::lock_guard stateLock(newest_->mutex);
  newest_->reset = true;
}

void ResettingNetwork::ResetOnText() {
  std::lock_guard lock(mutex_);
  if (!newest_) return;
  std::lock_guard stateLock(newest_->mutex);
  newest_->resetOnText = true;
}

}  // namespace pelliport::websocket::testing
