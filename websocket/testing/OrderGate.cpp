/*
 * Each thread calls Reached at a point; the point is recorded and waiters are woken before the
 * thread checks its own holds, so two threads each held for the other's point can both go on.
 * Release stays in effect once called.
 */
#include "websocket/testing/OrderGate.h"

#include "websocket/testing/ScriptedServer.h"

namespace pelliport::websocket::testing {

void OrderGate::Hold(Point at, Point until) {
  std::lock_guard lock(mutex_);
  holds_.push_back({at, until});
}

void OrderGate::HoldUntilReleased(Point at) {
  std::lock_guard lock(mutex_);
  holds_.push_back({at, std::nullopt});
}

void OrderGate::Release() {
  std::lock_guard lock(mutex_);
  released_ = true;
  changed_.notify_all();
}

void OrderGate::Reached(Point point) {
  std::unique_lock lock(mutex_);
  reached_.insert(point);
  changed_.notify_all();
  for (const HoldRule& hold : holds_) {
    if (hold.at != point) continue;
    const auto free = [&] { return hold.until ? reached_.contains(*hold.until) : released_; };
    // The wait drops the mutex, so other threads can record points or release meanwhile; a timeout
    // counts the hold as stuck and lets the thread go on.
    if (!changed_.wait_for(lock, kPatience, free)) ++stuck_;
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
