#pragma once
// The platform back end's entry: one application with one window and its web
// view. Everything above it (dispatcher, commands) sees only orvix::Host.
namespace orvix::net {
class State;
}
namespace orvix::mcp {
class State;
}

namespace orvix::shell {

struct Options {
  bool automation = false;  // allow WebDriver (tests only)
};

// Runs the application until its last window closes; returns the exit status.
// Returns 101 with a message on stderr when the shell cannot be built (no display).
int run(const Options& options, net::State& net, mcp::State& mcp);

}  // namespace orvix::shell
