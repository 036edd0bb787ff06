#include "mcp/reactor.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace orvix::mcp {

Reactor::Reactor() {
  wake_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake_fd_ < 0) std::abort();
  thread_ = std::thread([this] { run(); });
}

Reactor::~Reactor() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  wake();
  thread_.join();
  close(wake_fd_);
}

void Reactor::wake() {
  const std::uint64_t one = 1;
  (void)!write(wake_fd_, &one, sizeof one);
}

void Reactor::post(Task task) {
  {
    std::lock_guard lock(mu_);
    queue_.push_back(std::move(task));
  }
  wake();
}

Reactor::Id Reactor::after(Clock::duration delay, Task task) {
  const Id id = next_id_++;
  const auto when = Clock::now() + delay;
  timers_.emplace(id, std::make_pair(when, std::move(task)));
  timer_order_.emplace(when, id);
  return id;
}

void Reactor::cancel(Id timer) { timers_.erase(timer); }

Reactor::Id Reactor::watch(int fd, short events, std::function<void(short)> ready) {
  const Id id = next_id_++;
  watches_.emplace(id, Watch{fd, events, std::move(ready)});
  return id;
}

void Reactor::set_events(Id watch, short events) {
  if (auto it = watches_.find(watch); it != watches_.end()) it->second.events = events;
}

void Reactor::unwatch(Id watch) { watches_.erase(watch); }

void Reactor::run() {
  // Writes to a child that has gone fail with EPIPE here instead of raising
  // SIGPIPE, which would end the whole process.
  sigset_t pipe_set;
  sigemptyset(&pipe_set);
  sigaddset(&pipe_set, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_set, nullptr);
  pthread_setname_np(pthread_self(), "orvix-mcp");

  std::vector<pollfd> fds;
  std::vector<Id> ids;
  for (;;) {
    std::deque<Task> tasks;
    {
      std::lock_guard lock(mu_);
      if (stopping_) break;
      tasks.swap(queue_);
    }
    for (auto& task : tasks) task();

    // Due timers, in time order; a timer that a callback cancels never runs.
    const auto now = Clock::now();
    while (!timer_order_.empty() && timer_order_.begin()->first <= now) {
      const Id id = timer_order_.begin()->second;
      timer_order_.erase(timer_order_.begin());
      auto it = timers_.find(id);
      if (it == timers_.end()) continue;
      Task task = std::move(it->second.second);
      timers_.erase(it);
      task();
    }
    while (!timer_order_.empty() && !timers_.count(timer_order_.begin()->second))
      timer_order_.erase(timer_order_.begin());

    int timeout = -1;
    if (!timer_order_.empty()) {
      const auto wait = std::chrono::ceil<std::chrono::milliseconds>(timer_order_.begin()->first - Clock::now());
      timeout = static_cast<int>(std::max<long long>(0, std::min<long long>(wait.count(), 60'000)));
    }
    {
      std::lock_guard lock(mu_);
      if (!queue_.empty()) timeout = 0;
    }

    fds.clear();
    ids.clear();
    fds.push_back({wake_fd_, POLLIN, 0});
    ids.push_back(0);
    for (const auto& [id, w] : watches_) {
      if (!w.events) continue;
      fds.push_back({w.fd, w.events, 0});
      ids.push_back(id);
    }
    int n = poll(fds.data(), fds.size(), timeout);
    if (n <= 0) continue;
    if (fds[0].revents) {
      std::uint64_t count;
      while (read(wake_fd_, &count, sizeof count) > 0) {
      }
    }
    for (std::size_t i = 1; i < fds.size(); ++i) {
      if (!fds[i].revents) continue;
      auto it = watches_.find(ids[i]);
      if (it == watches_.end()) continue;  // removed by an earlier callback
      auto ready = it->second.ready;       // the callback may remove its own watch
      ready(fds[i].revents);
    }
  }
  // Drop what is left here, on the loop thread, where it was made. What a
  // callback owns must not call back into the loop from its destructor.
  auto watches = std::move(watches_);
  auto timers = std::move(timers_);
  std::deque<Task> left;
  {
    std::lock_guard lock(mu_);
    left.swap(queue_);
  }
}

Reactor& shared_reactor() {
  static Reactor* reactor = new Reactor();
  return *reactor;
}

}  // namespace orvix::mcp
