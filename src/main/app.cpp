/*
 * Builds the commands' context once the window exists and ties the MCP state to the host: started
 * makes the context and runs setup_hook, and stopping runs exit_hook only if started ran. The
 * channel hands each page message to the dispatcher as JSON text and aborts the process if one
 * arrives before the context exists; a second start aborts too.
 */
#include "main/app.h"

#include <cstdlib>

#include "base/random.h"
#include "mcp/state.h"
#include "net/state.h"

namespace orvix::app {

void setup_hook(Context& ctx) {
  Host& host = ctx.host;
  mcp::Env env;
  // The data folder is asked of the host at each call, not fixed at setup.
  env.data_dir = [&host] { return host.data_dir(); };
  env.changed = [&host](json views) { host.emit("mcp:changed", std::move(views)); };
  env.credentials = &host.credentials();
  env.http = &ctx.net.client;
  ctx.mcp.attach(std::move(env));
  mcp::State& state = ctx.mcp;
  ctx.keyring.run([&state] { mcp::load_servers(state); });
}

void exit_hook(Context& ctx) { mcp::stop_all_servers(ctx.mcp); }

// The channel's first hook posts a drain to the UI thread, so queued messages are drained there.
Application::Application(net::State& net, mcp::State& mcp, UiPost on_ui_thread)
    : net_(net),
      mcp_(mcp),
      on_ui_thread_(std::move(on_ui_thread)),
      channel_(random_hex(32), channel::Channel::Hooks{
                                   [this] { on_ui_thread_([this] { channel_.drain(); }); },
                                   [this](std::string_view name, std::string args, channel::Reply reply) {
                                     // The page's messages come from the window's page, after start-up.
                                     if (!ctx_) std::abort();
                                     return dispatch_command(*ctx_, name, Payload::text(std::move(args)),
                                                             std::move(reply));
                                   },
                               }) {}

shell::Link Application::link() {
  return shell::Link{channel_, [this](Host& host) { started(host); }, [this] { stopping(); }};
}

void Application::started(Host& host) {
  if (ctx_) std::abort();
  ctx_.emplace(Context{host, net_, mcp_, tasks_, keyring_});
  setup_hook(*ctx_);
}

// Without a start-up no server was loaded: nothing to stop.
void Application::stopping() {
  if (ctx_) exit_hook(*ctx_);
}

}  // namespace orvix::app
