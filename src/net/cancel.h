#pragma once
// A stream's stop signal: one-shot, with one stored permit, so a stop that
// arrives while nobody waits is not lost.
#include <functional>
#include <mutex>

namespace orvix::net {

class CancelHandle {
 public:
  // Thread-safe and never blocks on the stream: runs the installed wake-up,
  // if any. Firing again changes nothing.
  void fire();
  bool fired() const;
  // Installs what firing must wake. When the handle has already fired, `wake`
  // runs at once on the calling thread instead.
  void on_fire(std::function<void()> wake);

 private:
  mutable std::mutex mutex_;
  bool fired_ = false;
  std::function<void()> wake_;
};

}  // namespace orvix::net
