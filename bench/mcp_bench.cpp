// Round trips of MCP tool calls through our client: 1,000 `echo` calls one
// after another (p50, p99, calls/s) and the same number with 16 in flight,
// over stdio and over streamable HTTP, against the real server-everything.
// The HTTP server binds every interface, so this program first moves into a
// network namespace of its own (as root); without one it measures stdio only.
// Figures only; nothing here fails on a time.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "mcp/client.h"
#include "net/state.h"
#include "support/mcp_peer.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using orvix::mcp::json;

const std::string kEverything =
    std::string(ORVIX_SOURCE_DIR) + "/node_modules/@modelcontextprotocol/server-everything/dist/index.js";
constexpr int kCalls = 1000;

orvix::mcp::Limits limits() {
  orvix::mcp::Limits l;
  l.connect = 60s;
  l.listing = 60s;
  l.call = 60s;
  return l;
}

bool open(orvix::mcp::Connection& c) {
  std::promise<orvix::Result<json>> p;
  auto f = p.get_future();
  c.open([&p](orvix::Result<json> r) { p.set_value(std::move(r)); });
  auto r = f.get();
  if (!r) std::printf("  cannot connect: %s\n", r.error().c_str());
  return r.ok();
}

double percentile(std::vector<double> v, double q) {
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(q * static_cast<double>(v.size())))];
}

void measure(const char* label, orvix::mcp::Connection& c) {
  const json args = {{"message", "xin chào, MCP"}};
  // Warm up: the first calls pay for the server's own start.
  for (int i = 0; i < 50; ++i) {
    std::promise<void> p;
    c.call("echo", args, [&p](orvix::mcp::CallResult) { p.set_value(); });
    p.get_future().wait();
  }
  std::vector<double> ms;
  ms.reserve(kCalls);
  int errors = 0;
  const auto start = Clock::now();
  for (int i = 0; i < kCalls; ++i) {
    const auto t0 = Clock::now();
    std::promise<bool> p;
    c.call("echo", args, [&p](orvix::mcp::CallResult r) { p.set_value(r.isError); });
    errors += p.get_future().get() ? 1 : 0;
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
  }
  const double total = std::chrono::duration<double>(Clock::now() - start).count();
  std::printf("  %-6s one at a time: p50 %.3f ms, p99 %.3f ms, %.0f calls/s%s\n", label, percentile(ms, 0.5),
              percentile(ms, 0.99), kCalls / total, errors ? " (with errors)" : "");

  // 16 in flight.
  std::atomic<int> left{kCalls}, started{0};
  std::promise<void> all;
  std::function<void()> next = [&] {
    if (started.fetch_add(1) >= kCalls) return;
    c.call("echo", args, [&](orvix::mcp::CallResult) {
      next();
      if (left.fetch_sub(1) == 1) all.set_value();
    });
  };
  const auto t1 = Clock::now();
  for (int i = 0; i < 16; ++i) next();
  all.get_future().wait();
  const double burst = std::chrono::duration<double>(Clock::now() - t1).count();
  std::printf("  %-6s 16 in flight: %.0f calls/s\n", label, kCalls / burst);
}

}  // namespace

int main() {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const std::string netns = orvix::test::enter_private_network();
  std::printf("MCP echo round trips through our client, server-everything from npm (%d calls)\n", kCalls);
  {
    orvix::mcp::Server s;
    s.id = "bench";
    s.name = "bench";
    s.transport = "stdio";
    s.command = "node";
    s.args = std::vector<std::string>{kEverything, "stdio"};
    orvix::mcp::Connection c(s, nullptr, limits());
    if (open(c)) measure("stdio", c);
  }
  if (!netns.empty()) {
    std::printf("  http   skipped: no private network namespace (%s)\n", netns.c_str());
    return 0;
  }
  auto net = orvix::net::new_net_state(orvix::net::Timeouts{});
  orvix::test::Peer server({"node", kEverything, "streamableHttp"}, {"PORT=3001"});
  const auto deadline = Clock::now() + 60s;
  while (!orvix::test::port_open(3001) && Clock::now() < deadline) std::this_thread::sleep_for(20ms);
  orvix::mcp::Server s;
  s.id = "bench-http";
  s.name = "bench";
  s.transport = "http";
  s.url = "http://127.0.0.1:3001/mcp";
  s.headers = orvix::mcp::StringMap{};
  orvix::mcp::Connection c(s, &net->client, limits());
  if (open(c)) measure("http", c);
  return 0;
}
