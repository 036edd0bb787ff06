#pragma once
// The platform back end's entry: one application with one window and its web
// view. It knows nothing of what runs above it: the application hands it the
// command channel and two callbacks, and is handed the Host.
#include <functional>

namespace orvix {
class Host;
}
namespace orvix::channel {
class Channel;
}

namespace orvix::shell {

struct Options {
  bool automation = false;  // allow WebDriver (tests only)
};

// What the application gives its back end.
struct Link {
  // Carries the page's messages to the commands and the events back.
  channel::Channel& channel;
  // UI thread, once: the window exists and its page has begun to load.
  std::function<void(Host& host)> started;
  // UI thread, once, as the event loop ends.
  std::function<void()> stopping;
};

// Any thread, never blocks: `fn` runs on the UI thread soon.
void on_ui_thread(std::function<void()> fn);

// Runs the application until its last window closes; returns the exit status.
// Returns 101 with a message on stderr when the shell cannot be built (no display).
int run(const Options& options, const Link& link);

}  // namespace orvix::shell
