// The MCP client over a child's standard streams, against the real
// server-everything from npm and our own misbehaving server.
#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>

#include "mcp/client.h"
#include "mcp/reactor.h"
#include "mcp/stdio.h"
#include "mcp_support.h"

namespace {

using namespace mcp_test;
using orvix::mcp::Connection;
using orvix::mcp::Limits;

TEST(McpStdio, EverythingServer) {
  setenv("EDITOR", "vim-from-the-parent", 1);
  Connection c(stdio_server({everything(), "stdio"}, {{"ORVIX_TEST_VAR", "xin chào"}}), nullptr, patient_limits());
  auto tools = open(c);
  ASSERT_TRUE(tools.ok()) << tools.error();
  auto names = tool_names(*tools);
  for (const char* want : {"echo", "get-env", "get-tiny-image", "get-sum"})
    EXPECT_NE(std::find(names.begin(), names.end(), want), names.end()) << want;

  auto echo = call(c, "echo", json{{"message", "tiếng Việt"}});
  EXPECT_FALSE(echo.isError);
  EXPECT_EQ(echo.text, "Echo: tiếng Việt");

  auto image = call(c, "get-tiny-image");
  EXPECT_FALSE(image.isError);
  EXPECT_NE(image.text.find("[ảnh do công cụ trả về — app chưa hiển thị]"), std::string::npos) << image.text;

  // Arguments that are no object are not sent: the tool sees none.
  auto bad = call(c, "echo", json::array({"x"}));
  EXPECT_TRUE(bad.isError) << bad.text;

  // What the child sees: PATH, HOME and the configured variable; nothing else of ours.
  auto env = call(c, "get-env");
  ASSERT_FALSE(env.isError) << env.text;
  json seen = json::parse(env.text);
  EXPECT_EQ(seen["ORVIX_TEST_VAR"], "xin chào");
  EXPECT_EQ(seen["PATH"], std::getenv("PATH"));
  EXPECT_EQ(seen["HOME"], std::getenv("HOME"));
  EXPECT_FALSE(seen.contains("EDITOR"));
  for (const auto& [name, value] : seen.items()) {
    bool allowed = name == "ORVIX_TEST_VAR";
    for (const char* a : orvix::mcp::kChildEnvAllowlist) allowed = allowed || name == a;
    // node adds a few of its own to its view of the environment.
    allowed = allowed || name.starts_with("NODE_") || name == "COLOR" || name == "NO_COLOR";
    EXPECT_TRUE(allowed) << name;
  }
  unsetenv("EDITOR");
}

TEST(McpStdio, SilentServerTimesOutAndLeavesNoProcess) {
  Limits l = patient_limits();
  l.connect = 1500ms;
  auto tail = std::make_shared<std::string>();
  Connection c(stdio_server({misbehave(), "--silent", "--grandchild"}), nullptr, l);
  const auto before = child_pids();
  auto r = open(c);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Quá thời gian kết nối.");
  // The child led its own group; the grandchild was in it. Both are gone.
  EXPECT_TRUE(eventually([&] { return orvix::mcp::shared_children().count() == 0; }));
  EXPECT_TRUE(eventually([&] { return child_pids().empty(); }));
}

TEST(McpStdio, ChildThatIgnoresSigtermIsKilled) {
  Limits l = patient_limits();
  l.kill_grace = 200ms;
  auto c = std::make_unique<Connection>(stdio_server({misbehave(), "--ignore-term", "--grandchild"}), nullptr, l);
  ASSERT_TRUE(open(*c).ok());
  const auto kids = child_pids();
  ASSERT_EQ(kids.size(), 1u);
  const pid_t group = kids[0];
  ASSERT_GE(live_in_group(group).size(), 2u);  // the server and the grandchild it started
  c.reset();                                    // dropping the connection ends it
  EXPECT_TRUE(eventually([&] { return live_in_group(group).empty(); }));
  EXPECT_TRUE(eventually([&] { return orvix::mcp::shared_children().count() == 0; }));
}

TEST(McpStdio, HandshakeFailureNamesTheTellingLine) {
  Connection c(stdio_server({misbehave(), "--exit-on-start", "--silent"}), nullptr, patient_limits());
  auto r = open(c);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Máy chủ đã đóng kết nối. (Error: EACCES permission denied)");

  Connection quiet(stdio_server({"-e", "process.exit(0)"}), nullptr, patient_limits());
  auto q = open(quiet);
  ASSERT_FALSE(q.ok());
  EXPECT_EQ(q.error(), "Máy chủ đã đóng kết nối.");

  auto missing = stdio_server({});
  missing.command = "node-that-is-not-installed";
  Connection none(missing, nullptr, patient_limits());
  auto n = open(none);
  ASSERT_FALSE(n.ok());
  EXPECT_EQ(n.error(), "No such file or directory");

  Connection old(stdio_server({misbehave(), "--version=2099-01-01"}), nullptr, patient_limits());
  EXPECT_EQ(open(old).error(), "Máy chủ dùng phiên bản giao thức không hỗ trợ: 2099-01-01.");
  Connection older(stdio_server({misbehave(), "--version=2024-11-05"}), nullptr, patient_limits());
  EXPECT_TRUE(open(older).ok());
}

// Standard error is read in large pieces: a character that a read of 1 KiB
// would cut in two (bytes 1023 to 1025 of one write) stays whole.
TEST(McpStdio, StderrIsReadInLargePieces) {
  const std::string script =
      "process.stderr.write('a'.repeat(1015) + '\\nError: ' + 'ế'.repeat(20) + '\\n'); process.exit(1)";
  Connection c(stdio_server({"-e", script}), nullptr, patient_limits());
  auto r = open(c);
  ASSERT_FALSE(r.ok());
  std::string want = "Máy chủ đã đóng kết nối. (Error: ";
  for (int i = 0; i < 20; ++i) want += "ế";
  EXPECT_EQ(r.error(), want + ")");
}

// When a server's output ends, what its standard error already holds joins
// the failure text, whichever pipe the reactor serves first. The server
// answers the handshake, then, asked for its tools, waits for SIGUSR1 to
// write its last words and leave. The test sends that signal from a task
// that holds the reactor until the server's keeper has ended: the end of
// output, the words and the exit then all wait for one poll, whose watches
// are served in the order they were made, standard output first. A failed
// listing builds its text at once, with no pause for late words.
TEST(McpStdio, LastWordsBeforeTheEndOfOutputCount) {
  char pattern[] = "/tmp/orvix-mcp-words-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  struct Dir {
    std::filesystem::path path;
    ~Dir() { std::filesystem::remove_all(path); }
  } dir{pattern};
  const std::string marker = (dir.path / "listing").string();
  const std::string script = R"(
    const fs = require('node:fs');
    const marker = process.argv.at(-1);
    process.on('SIGUSR1', () => {
      process.stderr.write('Error: EACCES permission denied\n');
      process.exit(3);
    });
    let buf = '';
    process.stdin.on('data', (d) => {
      buf += d;
      for (let nl; (nl = buf.indexOf('\n')) >= 0; buf = buf.slice(nl + 1)) {
        const msg = JSON.parse(buf.slice(0, nl));
        if (msg.method === 'initialize')
          process.stdout.write(JSON.stringify({ jsonrpc: '2.0', id: msg.id, result: {
            protocolVersion: '2025-06-18', capabilities: { tools: {} }, serverInfo: { name: 'w', version: '1' } } }) + '\n');
        if (msg.method === 'tools/list') {
          fs.writeFileSync(marker + '.tmp', String(process.pid));
          fs.renameSync(marker + '.tmp', marker);
        }
      }
    });)";
  Connection c(stdio_server({"-e", script, marker}), nullptr, patient_limits());
  auto p = std::make_shared<std::promise<orvix::Result<json>>>();
  auto f = p->get_future();
  c.open([p](orvix::Result<json> r) { p->set_value(std::move(r)); });
  ASSERT_TRUE(eventually([&] { return std::filesystem::exists(marker); }, kPatience));
  pid_t server = 0;
  std::ifstream(marker) >> server;
  ASSERT_GT(server, 0);
  const auto keepers = child_pids();
  ASSERT_EQ(keepers.size(), 1u);
  const pid_t keeper = keepers[0];

  auto held = std::make_shared<std::promise<bool>>();
  auto gone = held->get_future();
  orvix::mcp::shared_reactor().post([held, server, keeper] {
    kill(server, SIGUSR1);
    held->set_value(eventually([&] {
      auto k = proc_stat(keeper);
      return !k || k->ended();
    }));
  });
  ASSERT_TRUE(wait(gone));
  auto r = wait(f);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Máy chủ đã đóng kết nối. (Error: EACCES permission denied)");
}

TEST(McpStdio, StalledListing) {
  Limits l = patient_limits();
  l.listing = 500ms;
  Connection c(stdio_server({misbehave(), "--no-list"}), nullptr, l);
  auto r = open(c);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Quá thời gian lấy danh sách công cụ.");
}

TEST(McpStdio, PagesEndAtARepeatedCursor) {
  Connection c(stdio_server({misbehave(), "--pages"}), nullptr, patient_limits());
  auto r = open(c);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(tool_names(*r), (std::vector<std::string>{"a", "b", "c", "d", "a"}));
  // As keys, the later "a" is dropped.
  EXPECT_EQ(orvix::mcp::tool_infos("p", *r).size(), 4u);
}

TEST(McpStdio, StrayLinesAreSkipped) {
  Connection c(stdio_server({misbehave(), "--junk"}), nullptr, patient_limits());
  ASSERT_TRUE(open(c).ok());
  EXPECT_EQ(call(c, "echo", json{{"message", "x"}}).text, "Echo: x");
}

// A byte that is no UTF-8 costs a replacement character, not the message:
// the handshake, the list and the call all settle at once.
TEST(McpStdio, BytesThatAreNoUtf8) {
  Connection c(stdio_server({misbehave(), "--bad-bytes"}), nullptr, patient_limits());
  auto tools = open(c);
  ASSERT_TRUE(tools.ok()) << tools.error();
  EXPECT_EQ((*tools)[0]["description"], "Echoes\uFFFDb\uFFFD");
  auto r = call(c, "badbytes");
  EXPECT_FALSE(r.isError);
  EXPECT_EQ(r.text, "a\uFFFDb\uFFFDc");
}

TEST(McpStdio, ServerRequestsMidCall) {
  Connection c(stdio_server({misbehave()}), nullptr, patient_limits());
  ASSERT_TRUE(open(c).ok());
  auto r = call(c, "ask");
  ASSERT_FALSE(r.isError) << r.text;
  json answers = json::parse(r.text);
  EXPECT_EQ(answers[0]["error"]["code"], -32601);  // sampling refused
  EXPECT_EQ(answers[1]["result"], (json{{"roots", json::array()}}));
  EXPECT_EQ(answers[2]["result"], (json{{"action", "decline"}}));
  EXPECT_EQ(answers[3]["result"], json::object());  // ping
}

TEST(McpStdio, OversizedLineEndsTheConnection) {
  Limits l = patient_limits();
  l.message_bytes = 4096;
  Connection c(stdio_server({misbehave()}), nullptr, l);
  ASSERT_TRUE(open(c).ok());
  auto small = call(c, "huge", json{{"size", 3000}});
  EXPECT_FALSE(small.isError);
  auto r = call(c, "huge", json{{"size", 10000}});
  EXPECT_TRUE(r.isError);
  EXPECT_EQ(r.text, "Lỗi gọi công cụ: Máy chủ gửi một thông điệp quá lớn (tối đa 4096 byte).");
  // Nothing more is read from it.
  EXPECT_TRUE(call(c, "echo", json{{"message", "x"}}).isError);
}

TEST(McpStdio, CallLimit) {
  Limits l = patient_limits();
  l.call = 400ms;
  Connection c(stdio_server({misbehave()}), nullptr, l);
  ASSERT_TRUE(open(c).ok());
  auto slow = call(c, "sleep");
  EXPECT_TRUE(slow.isError);
  EXPECT_EQ(slow.text, "Lỗi gọi công cụ: quá thời gian (120 giây).");
}

TEST(McpStdio, LongResultAndExitMidCall) {
  Limits l = patient_limits();
  l.result_chars = 10;
  Connection c(stdio_server({misbehave(), "--grandchild"}), nullptr, l);
  ASSERT_TRUE(open(c).ok());
  const pid_t group = child_pids().at(0);
  auto big = call(c, "big", json{{"size", 11}});
  EXPECT_EQ(big.text, "éééééééééé\n…[đã cắt bớt]");
  auto died = call(c, "die");
  EXPECT_TRUE(died.isError);
  EXPECT_EQ(died.text, "Lỗi gọi công cụ: Máy chủ đã đóng kết nối.");
  // What it started goes with it.
  EXPECT_TRUE(eventually([&] { return live_in_group(group).empty(); }));
}

// A server that ends on its own takes along what it started, also a daemon
// in a session of its own, and its keeper is reaped.
TEST(McpStdio, ServerThatEndsTakesItsDaemonAlong) {
  const std::string mark = "--mark-die-" + std::to_string(getpid());
  KillMarked leftovers(mark);
  Connection c(stdio_server({misbehave(), "--daemon=null", mark}), nullptr, patient_limits());
  ASSERT_TRUE(open(c).ok());
  ASSERT_TRUE(eventually([&] { return daemons(mark).size() == 1; }));
  EXPECT_EQ(call(c, "die").text, "Lỗi gọi công cụ: Máy chủ đã đóng kết nối.");
  EXPECT_TRUE(eventually([&] { return marked(mark).empty(); }));
  EXPECT_TRUE(eventually([&] { return child_pids().empty() && zombie_children().empty(); }));
}

TEST(McpStdio, CancelDuringHandshakeStopsTheChild) {
  Limits l = patient_limits();
  l.connect = 60s;
  Connection c(stdio_server({misbehave(), "--silent"}), nullptr, l);
  auto p = std::make_shared<std::promise<orvix::Result<json>>>();
  auto f = p->get_future();
  c.open([p](orvix::Result<json> r) { p->set_value(std::move(r)); });
  ASSERT_TRUE(eventually([&] { return child_pids().size() == 1; }));
  c.cancel();
  auto r = wait(f);
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(eventually([&] { return child_pids().empty(); }));
}

}  // namespace
