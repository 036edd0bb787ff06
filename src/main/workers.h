#pragma once
// Threads for the commands that must not run on the UI thread.
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <system_error>
#include <thread>

namespace orvix {

// Runs each task at once on an idle worker, starting a new one when all are
// busy: a save dialog left open or a long tool call never delays another task.
// Idle workers end after a while. Threads are detached; the process ends with _exit.
class TaskPool {
 public:
  // False (and the task dropped) when no thread can be started for it.
  bool run(std::function<void()> task);
  // Workers inside a task right now.
  int busy();

 private:
  void worker();
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
  int idle_ = 0;
  int busy_ = 0;
};

// One thread, tasks in arrival order: two overlapping key saves never store a stale key.
class SerialWorker {
 public:
  // False (and the task dropped) when the thread cannot be started.
  bool run(std::function<void()> task);

 private:
  void loop();
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
  bool started_ = false;
};

}  // namespace orvix
