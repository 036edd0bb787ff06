#include "main/workers.h"

#include <chrono>

namespace orvix {

bool TaskPool::run(std::function<void()> task) {
  std::unique_lock lock(mu_);
  // Every queued task has a waiting worker of its own, or gets a new thread,
  // started before the task is queued so that a failed start leaves nothing.
  if (queue_.size() >= static_cast<size_t>(idle_)) {
    lock.unlock();
    try {
      std::thread([this] { worker(); }).detach();
    } catch (const std::system_error&) {
      return false;
    }
    lock.lock();
  }
  queue_.push_back(std::move(task));
  lock.unlock();
  cv_.notify_one();
  return true;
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
    ++busy_;
    lock.unlock();
    task();
    task = nullptr;  // what it holds goes before the worker counts as free
    lock.lock();
    --busy_;
  }
}

int TaskPool::busy() {
  std::lock_guard lock(mu_);
  return busy_;
}

bool SerialWorker::run(std::function<void()> task) {
  std::unique_lock lock(mu_);
  if (!started_) {
    try {
      std::thread([this] { loop(); }).detach();
    } catch (const std::system_error&) {
      return false;
    }
    started_ = true;
  }
  queue_.push_back(std::move(task));
  lock.unlock();
  cv_.notify_one();
  return true;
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
