#pragma once
// What the MCP tests share: the servers from npm and our misbehaving one,
// waiting on asynchronous answers, and looking at process groups.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "mcp/client.h"
#include "mcp/server.h"
#include "mcp/state.h"
#include "support/mcp_peer.h"

namespace mcp_test {

using namespace std::chrono_literals;
using orvix::mcp::json;
using orvix::test::Peer;

inline std::string source(const std::string& rel) { return std::string(ORVIX_SOURCE_DIR) + "/" + rel; }
inline std::string everything() {
  return source("node_modules/@modelcontextprotocol/server-everything/dist/index.js");
}
inline std::string sdk_example(const std::string& name) {
  return source("node_modules/@modelcontextprotocol/sdk/dist/esm/examples/server/" + name);
}
inline std::string misbehave() { return source("tests/support/mcp-misbehave.js"); }

inline orvix::mcp::Server stdio_server(std::vector<std::string> args, orvix::mcp::StringMap env = {}) {
  orvix::mcp::Server s;
  s.id = "t";
  s.name = "Máy thử";
  s.transport = "stdio";
  s.command = "node";
  s.args = std::move(args);
  s.env = std::move(env);
  return s;
}

inline orvix::mcp::Server http_server(const std::string& url, orvix::mcp::StringMap headers = {}) {
  orvix::mcp::Server s;
  s.id = "h";
  s.name = "Từ xa";
  s.transport = "http";
  s.url = url;
  s.headers = std::move(headers);
  return s;
}

// A limit that only keeps a broken build from hanging the suite.
constexpr auto kPatience = 60s;

template <class T>
T wait(std::future<T>& f) {
  if (f.wait_for(kPatience) != std::future_status::ready) {
    ADD_FAILURE() << "no answer";
    std::abort();
  }
  return f.get();
}

inline orvix::Result<json> open(orvix::mcp::Connection& c) {
  auto p = std::make_shared<std::promise<orvix::Result<json>>>();
  auto f = p->get_future();
  c.open([p](orvix::Result<json> r) { p->set_value(std::move(r)); });
  return wait(f);
}

inline orvix::mcp::CallResult call(orvix::mcp::Connection& c, const std::string& name, const json& args = nullptr) {
  auto p = std::make_shared<std::promise<orvix::mcp::CallResult>>();
  auto f = p->get_future();
  c.call(name, args, [p](orvix::mcp::CallResult r) { p->set_value(std::move(r)); });
  return wait(f);
}

// A tool call through the manager, waiting for its answer (the app never waits).
inline orvix::mcp::CallResult call_tool(orvix::mcp::State& state, const std::string& server_id,
                                        const std::string& name, std::optional<json> args) {
  auto p = std::make_shared<std::promise<orvix::mcp::CallResult>>();
  auto f = p->get_future();
  orvix::mcp::mcp_call_async(state, server_id, name, std::move(args),
                             [p](orvix::mcp::CallResult r) { p->set_value(std::move(r)); });
  return wait(f);
}

inline std::vector<std::string> tool_names(const json& tools) {
  std::vector<std::string> names;
  for (const auto& t : tools) names.push_back(t.value("name", ""));
  return names;
}

// A process as /proc/PID/stat shows it.
struct ProcStat {
  pid_t pid = 0;
  char state = 0;
  pid_t ppid = 0, pgrp = 0, session = 0;
  bool ended() const { return state == 'Z' || state == 'X'; }
};

inline std::optional<ProcStat> proc_stat(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return std::nullopt;
  const auto close = line.rfind(')');
  ProcStat p;
  p.pid = pid;
  if (close == std::string::npos ||
      std::sscanf(line.c_str() + close + 1, " %c %d %d %d", &p.state, &p.ppid, &p.pgrp, &p.session) != 4)
    return std::nullopt;
  return p;
}

// Every process that has not ended (zombies do not count) and passes `keep`.
inline std::vector<pid_t> live_processes(const std::function<bool(const ProcStat&)>& keep) {
  std::vector<pid_t> out;
  DIR* dir = opendir("/proc");
  if (!dir) return out;
  while (dirent* e = readdir(dir)) {
    const pid_t pid = static_cast<pid_t>(std::atoi(e->d_name));
    if (pid <= 0) continue;
    auto p = proc_stat(pid);
    if (p && !p->ended() && keep(*p)) out.push_back(pid);
  }
  closedir(dir);
  return out;
}

inline std::vector<pid_t> live_in_group(pid_t pgid) {
  return live_processes([pgid](const ProcStat& p) { return p.pgrp == pgid; });
}

// Our own children: the MCP servers the code under test started.
inline std::vector<pid_t> child_pids() {
  const pid_t self = getpid();
  return live_processes([self](const ProcStat& p) { return p.ppid == self; });
}

// Our own children that have ended and wait to be reaped.
inline std::vector<pid_t> zombie_children() {
  std::vector<pid_t> out;
  const pid_t self = getpid();
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const pid_t pid = static_cast<pid_t>(std::atoi(entry.path().filename().c_str()));
    if (pid <= 0) continue;
    auto p = proc_stat(pid);
    if (p && p->ppid == self && p->ended()) out.push_back(pid);
  }
  return out;
}

// A process's command line, its arguments each ended by a NUL; empty when
// it is gone (also while it is being read) or has ended.
inline std::string cmdline_of(pid_t pid) {
  const int fd = ::open(("/proc/" + std::to_string(pid) + "/cmdline").c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  std::string out;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
  ::close(fd);
  return n < 0 ? std::string() : out;
}

// Live processes whose command line holds `mark` (a zombie's is empty).
inline std::vector<pid_t> marked(const std::string& mark) {
  return live_processes([&mark](const ProcStat& p) { return cmdline_of(p.pid).find(mark) != std::string::npos; });
}

// The daemons that servers of our misbehaving kind started under `mark`:
// processes that have the mark as an argument of their own (the short-lived
// process that starts a daemon has it inside its script) and run no server
// file (the servers and their keepers name it).
inline std::vector<pid_t> daemons(const std::string& mark) {
  std::vector<pid_t> out;
  for (pid_t pid : marked(mark)) {
    const std::string cmdline = cmdline_of(pid);
    const bool own_argument = cmdline.find(std::string(1, '\0') + mark) != std::string::npos;
    if (own_argument && cmdline.find("mcp-misbehave.js") == std::string::npos) out.push_back(pid);
  }
  return out;
}

// Kills what a test left behind under its mark, also when the test failed.
class KillMarked {
 public:
  explicit KillMarked(std::string mark) : mark_(std::move(mark)) {}
  ~KillMarked() {
    for (pid_t pid : marked(mark_)) kill(pid, SIGKILL);
  }

 private:
  std::string mark_;
};

inline bool alive(pid_t pid) {
  auto p = proc_stat(pid);
  return p && !p->ended();
}

// Polls until `pred` holds; false when it never did within the patience.
inline bool eventually(const std::function<bool()>& pred, std::chrono::milliseconds patience = 20s) {
  const auto end = std::chrono::steady_clock::now() + patience;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// Limits for real node servers on a loaded machine; a test shortens the one it is about.
inline orvix::mcp::Limits patient_limits() {
  orvix::mcp::Limits l;
  l.connect = 20s;
  l.listing = 20s;
  l.call = 20s;
  l.kill_grace = 300ms;
  return l;
}

}  // namespace mcp_test
