#include "main/workers.h"

#include <chrono>

namespace orvix {

void TaskPool::run(std::function<void()> task) {
  std::unique_lock lock(mu_);
  queue_.push_back(std::move(task));
  // Every queued task has a waiting worker of its own, or gets a new thread.
  bool spawn = queue_.size() > static_cast<size_t>(idle_);
  lock.unlock();
  if (spawn)
    std::thread([this] { worker(); }).detach();
  else
    cv_.notify_one();
}

void TaskPool::worker() {
  std::unique_lock lock(mu_);
  for (;;) {
    if (queue_.empty()) {
      ++idle_;
      bool got = cv_.wait_for(lock, std::chrono::seconds(30), [this] { return !queue_.empty(); });
      --idle_;
      if (!got) return;
    }
    auto task = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    task();
    lock.lock();
  }
}

void SerialWorker::run(std::function<void()> task) {
  std::unique_lock lock(mu_);
  queue_.push_back(std::move(task));
  if (!started_) {
    started_ = true;
    std::thread([this] { loop(); }).detach();
  }
  lock.unlock();
  cv_.notify_one();
}

void SerialWorker::loop() {
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock lock(mu_);
      cv_.wait(lock, [this] { return !queue_.empty(); });
      task = std::move(queue_.front());
      queue_.pop_front();
    }
    task();
  }
}

}  // namespace orvix
