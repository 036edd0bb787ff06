#pragma once
// The application as its platform back end runs it: the workers, the
// commands' context, the command channel, and what happens once the window
// exists and as the app ends.
#include <functional>
#include <optional>

#include "channel/channel.h"
#include "main/dispatcher.h"
#include "main/workers.h"
#include "platform/shell.h"

namespace orvix::app {

// The setup hook, on the UI thread once the window exists: connects the MCP
// manager to the host and loads the servers (on the credential worker, as
// every credential-store call).
void setup_hook(Context& ctx);
// The exit run event: stops every MCP session and, within the kill grace,
// every child process, so none outlives the app.
void exit_hook(Context& ctx);

class Application {
 public:
  // Any thread, never blocks: runs its function on the UI thread soon.
  using UiPost = std::function<void(std::function<void()>)>;

  Application(net::State& net, mcp::State& mcp, UiPost on_ui_thread);
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;

  // For the back end's run; valid as long as the application.
  shell::Link link();

 private:
  void started(Host& host);
  void stopping();

  net::State& net_;
  mcp::State& mcp_;
  const UiPost on_ui_thread_;
  TaskPool tasks_;
  SerialWorker keyring_;
  std::optional<Context> ctx_;  // from start-up on (UI thread)
  channel::Channel channel_;
};

}  // namespace orvix::app
