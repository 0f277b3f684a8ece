#include "websocket/testing/OrderGate.h"

#include "websocket/testing/ScriptedServer.h"

namespace pelliport::websocket::testing {

void OrderGate::Hold(Point at, Point until) {
  std::lock_guard lock(mutex_);
  holds_.push_back({at, until});
}

void OrderGate::Reached(Point point) {
  std::unique_lock lock(mutex_);
  reached_.insert(point);
  changed_.notify_all();
  for (const HoldRule& hold : holds_) {
    if (hold.at != point) continue;
    if (!changed_.wait_for(lock, kPatience, [&] { return reached_.contains(hold.until); })) ++stuck_;
  }
}

bool OrderGate::HasReached(Point point) const {
  std::lock_guard lock(mutex_);
  return reached_.contains(point);
}

int OrderGate::Stuck() const {
  std::lock_guard lock(mutex_);
  return stuck_;
}

}  // namespace pelliport::websocket::testing
