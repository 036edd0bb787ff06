/*
 * Implements the one-shot stop: the flag and wake-up are set under the mutex, but the wake-up
 * always runs after the lock is released.
 */
#include "net/cancel.h"

namespace orvix::net {

void CancelHandle::fire() {
  std::function<void()> wake;
  {
    std::lock_guard lock(mutex_);
    if (fired_) return;
    fired_ = true;
    wake = std::move(wake_);
  }
  if (wake) wake();
}

bool CancelHandle::fired() const {
  std::lock_guard lock(mutex_);
  return fired_;
}

void CancelHandle::on_fire(std::function<void()> wake) {
  {
    std::lock_guard lock(mutex_);
    if (!fired_) {
      wake_ = std::move(wake);
      return;
    }
  }
  wake();
}

}  // namespace orvix::net
