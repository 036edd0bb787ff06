#pragma once
// One thread for all MCP input and output: child pipes, timers and the work
// the HTTP engine hands over. No session ever holds a worker thread while it
// waits, and a session's state is touched only here, so it needs no lock.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

namespace orvix::mcp {

class Reactor {
 public:
  using Clock = std::chrono::steady_clock;
  using Task = std::function<void()>;
  using Id = std::uint64_t;

  Reactor();
  // Stops the loop and joins it; queued tasks and live watches are dropped.
  ~Reactor();
  Reactor(const Reactor&) = delete;
  Reactor& operator=(const Reactor&) = delete;

  // Any thread; tasks run in posting order.
  void post(Task task);
  bool on_loop() const { return std::this_thread::get_id() == thread_.get_id(); }

  // Loop thread only. Callbacks run on the loop; a cancelled or removed one
  // never runs afterwards, also not later in the same turn.
  Id after(Clock::duration delay, Task task);
  void cancel(Id timer);
  Id watch(int fd, short events, std::function<void(short revents)> ready);
  void set_events(Id watch, short events);
  void unwatch(Id watch);

 private:
  struct Watch {
    int fd;
    short events;
    std::function<void(short)> ready;
  };
  void run();
  void wake();

  int wake_fd_ = -1;
  std::mutex mu_;  // guards queue_ and stopping_
  std::deque<Task> queue_;
  bool stopping_ = false;
  // Loop thread only.
  Id next_id_ = 1;
  std::map<Id, Watch> watches_;
  std::multimap<Clock::time_point, Id> timer_order_;
  std::map<Id, std::pair<Clock::time_point, Task>> timers_;
  std::thread thread_;
};

// The one MCP reactor, started on first use. It is never destroyed: engine
// callbacks and dropped connections may still post to it at any time.
Reactor& shared_reactor();

}  // namespace orvix::mcp
