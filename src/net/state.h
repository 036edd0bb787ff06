#pragma once
// The process-wide network state shared by the relay and the streaming relay.
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "net/cancel.h"
#include "net/engine.h"
#include "net/net.h"

namespace orvix::net {

// A value under its own lock. `with` holds the lock only while `f` runs, so
// a caller can never hold two of these at once by accident or across a wait.
template <class T>
class Guarded {
 public:
  template <class F>
  decltype(auto) with(F&& f) {
    std::lock_guard lock(mutex_);
    return f(value_);
  }
  template <class F>
  decltype(auto) with(F&& f) const {
    std::lock_guard lock(mutex_);
    return f(value_);
  }

 private:
  mutable std::mutex mutex_;
  T value_;
};

// The relay's time limits. The shipped values are these; tests shorten them.
struct Timeouts {
  std::chrono::milliseconds request{20'000};      // a whole net_request exchange
  std::chrono::milliseconds stream_head{120'000};  // a stream's start to its response head
  std::chrono::milliseconds stream_idle{120'000};  // between two chunks of a stream's body
};

class State {
 public:
  // `default_origin` is an ASCII origin serialisation; it is allowed always.
  State(std::string default_origin, Timeouts timeouts);
  State(const State&) = delete;
  State& operator=(const State&) = delete;

  const std::string default_origin;
  const Timeouts timeouts;
  Guarded<std::set<std::string>> origins;
  Guarded<std::map<std::string, std::shared_ptr<CancelHandle>>> in_flight;
  // Last, so it stops first: the transfers it ends on the way out still
  // reach `in_flight`.
  Engine client;  // thread-safe; needs no lock
};

// new_net_state with other time limits (tests).
std::unique_ptr<State> new_net_state(const Timeouts& timeouts);

}  // namespace orvix::net
