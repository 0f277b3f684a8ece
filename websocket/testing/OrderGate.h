// Forces an order between the WebSocket client's two threads: a thread that
// reaches a chosen point is held there until some thread has reached
// another. Every hold is bounded; one that runs out counts as stuck, and
// the test fails on it instead of hanging.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

#include "websocket/WebSocketClient.h"

namespace pelliport::websocket::testing {

class OrderGate : public OrderSeam {
 public:
  // A thread that reaches `at` waits there until a thread has reached `until`.
  void Hold(Point at, Point until);
  // A thread that reaches `at` waits there until the test calls Release().
  void HoldUntilReleased(Point at);
  void Release();
  void Reached(Point point) override;
  bool HasReached(Point point) const;
  // Holds that ran out of patience: the order was not the one asked for.
  int Stuck() const;

 private:
  struct HoldRule {
    Point at;
    std::optional<Point> until;  // none: until Release()
  };
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<HoldRule> holds_;
  std::set<Point> reached_;
  bool released_ = false;
  int stuck_ = 0;
};

}  // namespace pelliport::websocket::testing
