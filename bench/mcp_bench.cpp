// Round trips of MCP tool calls through our client: 1,000 `echo` calls one
// after another (p50, p99, calls/s) and the same number with 16 in flight,
// over stdio and over streamable HTTP, against the real server-everything.
// Also what a server costs the app beside its calls: the CPU time the app
// spends per GiB that a server writes to its standard error, and the app's
// threads while 64 slow calls are in flight through the command dispatcher.
// The HTTP server binds every interface, so this program first moves into a
// network namespace of its own (as root); without one it measures stdio only.
// Figures only; nothing here fails on a time.
#include <dirent.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "main/dispatcher.h"
#include "mcp/client.h"
#include "mcp/state.h"
#include "net/state.h"
#include "support/mcp_peer.h"
#include "support/memory_store.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using orvix::mcp::json;

const std::string kEverything =
    std::string(ORVIX_SOURCE_DIR) + "/node_modules/@modelcontextprotocol/server-everything/dist/index.js";
const std::string kMisbehave = std::string(ORVIX_SOURCE_DIR) + "/tests/support/mcp-misbehave.js";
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

double cpu_seconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// A server that writes 1 GiB of Vietnamese log lines to its standard error
// as fast as it can and then exits: the app's CPU time while it reads them.
void stderr_flood() {
  constexpr long long kBytes = 1LL << 30;
  orvix::mcp::Server s;
  s.id = "flood";
  s.name = "flood";
  s.transport = "stdio";
  s.command = "sh";
  s.args = std::vector<std::string>{
      "-c", "yes 'lỗi: không mở được tệp cấu hình, thử lại sau — một dòng nhật ký dài' | head -c " +
                std::to_string(kBytes) + " >&2"};
  orvix::mcp::Limits l = limits();
  l.connect = 600s;
  orvix::mcp::Connection c(s, nullptr, l);
  const double cpu0 = cpu_seconds();
  const auto t0 = Clock::now();
  std::promise<void> p;
  c.open([&p](orvix::Result<json>) { p.set_value(); });
  p.get_future().wait();
  const double cpu = cpu_seconds() - cpu0;
  const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
  std::printf("  stderr: %.2f CPU s of the app per GiB a server writes (%.2f s wall, %.2f GiB/s)\n", cpu, wall,
              1.0 / wall);
}

int thread_count() {
  int n = 0;
  if (DIR* d = opendir("/proc/self/task")) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') ++n;
    closedir(d);
  }
  return n;
}

class BenchHost : public orvix::Host {
 public:
  explicit BenchHost(std::filesystem::path d) : dir(std::move(d)) {}
  bool copy_text(const std::string&) override { return false; }
  std::optional<std::filesystem::path> data_dir() override { return dir; }
  void emit(const std::string&, orvix::json) override {}
  bool hold_events(std::function<void()>) override { return false; }
  orvix::CredentialStore& credentials() override { return store; }
  std::optional<std::filesystem::path> downloads_dir() override { return std::nullopt; }
  orvix::Result<std::optional<std::filesystem::path>> save_dialog(const std::string&,
                                                                  const std::optional<std::filesystem::path>&) override {
    return std::optional<std::filesystem::path>{};
  }
  orvix::Result<void> open_file(const std::filesystem::path&) override { return {}; }

  std::filesystem::path dir;
  orvix::test::MemoryStore store;
};

// 64 calls that each take 2 s, through the dispatcher as the page sends them.
void slow_calls() {
  constexpr int kInFlight = 64;
  char pattern[] = "/tmp/orvix-mcp-bench-XXXXXX";
  BenchHost host(mkdtemp(pattern));
  auto net = orvix::net::new_net_state(orvix::net::Timeouts{});
  orvix::mcp::State mcp(limits());
  orvix::mcp::Env env;
  env.data_dir = [&host] { return std::optional<std::filesystem::path>(host.dir); };
  env.credentials = &host.store;
  mcp.attach(std::move(env));
  // Their threads are detached and outlive this function, as in the app.
  static orvix::TaskPool& tasks = *new orvix::TaskPool;
  static orvix::SerialWorker& keyring = *new orvix::SerialWorker;
  orvix::Context ctx{host, *net, mcp, tasks, keyring};
  auto upserted = orvix::mcp::mcp_upsert(
      mcp, orvix::json{{"id", "slow"}, {"name", "slow"}, {"command", "node"}, {"args", {kMisbehave}}});
  const auto deadline = Clock::now() + 60s;
  auto ready = [&] {
    for (const auto& v : orvix::mcp::mcp_list(mcp))
      if (v["status"] == "ready") return true;
    return false;
  };
  while (upserted && !ready() && Clock::now() < deadline) std::this_thread::sleep_for(20ms);
  if (!upserted || !ready()) {
    std::printf("  slow calls: the server did not start\n");
    return;
  }
  auto call = [&](int ms, std::function<void()> done) {
    orvix::dispatch_command(ctx, "mcp_call",
                            orvix::json{{"request", {{"serverId", "slow"}, {"name", "wait"}, {"args", {{"ms", ms}}}}}},
                            [done](orvix::Result<orvix::json>) { done(); });
  };
  {  // one call first, so that every thread the path needs exists already
    std::promise<void> p;
    call(0, [&p] { p.set_value(); });
    p.get_future().wait();
  }
  const int before = thread_count();
  std::atomic<int> left{kInFlight};
  std::promise<void> all;
  for (int i = 0; i < kInFlight; ++i)
    call(2000, [&] {
      if (left.fetch_sub(1) == 1) all.set_value();
    });
  std::this_thread::sleep_for(1000ms);
  const int during = thread_count();
  all.get_future().wait();
  std::printf("  threads: %d before the calls, %d with %d slow calls in flight\n", before, during, kInFlight);
  orvix::mcp::stop_all_servers(mcp);
  std::filesystem::remove_all(host.dir);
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
  stderr_flood();
  slow_calls();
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
