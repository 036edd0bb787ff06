#pragma once
// What the MCP tests share: the servers from npm and our misbehaving one,
// waiting on asynchronous answers, and looking at process groups.
#include <dirent.h>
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

inline std::vector<std::string> tool_names(const json& tools) {
  std::vector<std::string> names;
  for (const auto& t : tools) names.push_back(t.value("name", ""));
  return names;
}

// Processes of a group that have not ended (zombies do not count).
inline std::vector<pid_t> live_in_group(pid_t pgid) {
  std::vector<pid_t> out;
  DIR* dir = opendir("/proc");
  if (!dir) return out;
  while (dirent* e = readdir(dir)) {
    const pid_t pid = static_cast<pid_t>(std::atoi(e->d_name));
    if (pid <= 0) continue;
    std::ifstream stat("/proc/" + std::string(e->d_name) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    const auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    char state = 0;
    int ppid = 0, pgrp = 0;
    if (std::sscanf(line.c_str() + close + 1, " %c %d %d", &state, &ppid, &pgrp) != 3) continue;
    if (pgrp == pgid && state != 'Z' && state != 'X') out.push_back(pid);
  }
  closedir(dir);
  return out;
}

inline bool alive(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  const auto close = line.rfind(')');
  return close != std::string::npos && line.size() > close + 2 && line[close + 2] != 'Z';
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

// The pids of our own MCP children (direct children of this process running node).
inline std::vector<pid_t> child_pids() {
  std::vector<pid_t> out;
  const pid_t self = getpid();
  DIR* dir = opendir("/proc");
  if (!dir) return out;
  while (dirent* e = readdir(dir)) {
    const pid_t pid = static_cast<pid_t>(std::atoi(e->d_name));
    if (pid <= 0) continue;
    std::ifstream stat("/proc/" + std::string(e->d_name) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    const auto close = line.rfind(')');
    char state = 0;
    int ppid = 0;
    if (close == std::string::npos || std::sscanf(line.c_str() + close + 1, " %c %d", &state, &ppid) != 2) continue;
    if (ppid == self && state != 'Z') out.push_back(pid);
  }
  closedir(dir);
  return out;
}

}  // namespace mcp_test
