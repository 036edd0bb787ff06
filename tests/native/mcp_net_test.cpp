// The MCP client over streamable HTTP, against server-everything, the SDK's
// example servers (event-stream and plain JSON answers) and our misbehaving
// server. The real servers bind every interface, so this program runs in a
// network namespace of its own with only loopback up (see main below).
// Where none can be made they are skipped, unless ORVIX_REQUIRE_NETNS is set
// (CI), which makes them fail instead.
#include <gtest/gtest.h>

#include <cstdlib>

#include "mcp/client.h"
#include "mcp_support.h"
#include "net/state.h"

namespace {

using namespace mcp_test;
using orvix::mcp::Connection;
using orvix::mcp::Limits;

// Stays "not entered" until main stores what enter_private_network returns. SetUp treats any
// non-empty text as the reason a namespace is missing, so an empty string means the namespace was
// entered.
std::string g_network_problem = "not entered";

// Each test gets its own network state for the client engine and at most one server process in
// peer_. Starting another server replaces peer_, which destroys the previous Peer.
class McpHttp : public ::testing::Test {
 protected:
  void SetUp() override {
    // The check runs before net_ is built, so a skipped or failed test never creates a network
    // state.
    if (!g_network_problem.empty()) {
      // CI must run these; elsewhere they are skipped, and the test script says so.
      const char* required = std::getenv("ORVIX_REQUIRE_NETNS");
      // An empty ORVIX_REQUIRE_NETNS counts as unset. GTEST_FAIL returns from SetUp, so the skip
      // below runs only when the variable is absent or empty.
      if (required && *required) GTEST_FAIL() << "cannot make a private network namespace: " << g_network_problem;
      GTEST_SKIP() << "needs a private network namespace: " << g_network_problem;
    }
    net_ = orvix::net::new_net_state(orvix::net::Timeouts{});
  }
  // The pointer refers into net_, so it is valid only after SetUp and for the rest of the test.
  orvix::net::Engine* engine() { return &net_->client; }

  // Our server: it binds 127.0.0.1 on a port of its choosing.
  std::string start_misbehave(std::vector<std::string> flags = {}) {
    std::vector<std::string> args = {"node", misbehave(), "--http"};
    args.insert(args.end(), flags.begin(), flags.end());
    peer_ = std::make_unique<Peer>(args);
    // The server's first output line must read "port N". The text after the five-character prefix
    // is parsed, so "port 41234" gives 41234. port_ is kept so seen() can reach the same server.
    const std::string line = peer_->line();
    EXPECT_TRUE(line.starts_with("port ")) << line;
    port_ = std::stoi(line.substr(5));
    return "http://127.0.0.1:" + std::to_string(port_) + "/mcp";
  }
  // The real servers take their port from the environment, so callers pass the same number in env
  // and in port. Readiness is polled by connecting for up to 30 seconds.
  std::string start_real(const std::vector<std::string>& args, const std::vector<std::string>& env, int port) {
    peer_ = std::make_unique<Peer>(args, env);
    EXPECT_TRUE(eventually([&] { return orvix::test::port_open(port); }, 30s)) << "server on " << port;
    return "http://127.0.0.1:" + std::to_string(port) + "/mcp";
  }
  // What our server saw.
  json seen() {
    // The promise and body are shared with the handlers, which own them by copy, so they stay
    // alive for as long as the transfer runs.
    auto p = std::make_shared<std::promise<std::string>>();
    auto f = p->get_future();
    auto body = std::make_shared<std::string>();
    orvix::net::HttpRequest req;
    req.get = true;
    // port_ is set only by start_misbehave, so this log request works only against our server.
    req.url = *orvix::url::parse("http://127.0.0.1:" + std::to_string(port_) + "/log");
    orvix::net::Handlers h;
    h.on_body = [body](std::string_view c) {
      body->append(c);
      // Returning true keeps the transfer reading. Every chunk is appended until the transfer is
      // done.
      return true;
    };
    // The outcome is not inspected. The body gathered so far is handed to json::parse, and the
    // tests read it as a list of request records with method and headers.
    h.on_done = [p, body](const orvix::net::Outcome&) { p->set_value(*body); };
    engine()->start(req, {}, h);
    return json::parse(wait(f));
  }

  std::unique_ptr<orvix::net::State> net_;
  std::unique_ptr<Peer> peer_;
  int port_ = 0;
};

// The ASSERT here returns only from this helper, not from the calling test. The image tool's
// content is expected back as placeholder text rather than image data.
void expect_everything_tools(Connection& c) {
  auto tools = open(c);
  ASSERT_TRUE(tools.ok()) << tools.error();
  auto names = tool_names(*tools);
  EXPECT_NE(std::find(names.begin(), names.end(), "echo"), names.end());
  auto echo = call(c, "echo", json{{"message", "xin chào"}});
  EXPECT_FALSE(echo.isError);
  EXPECT_EQ(echo.text, "Echo: xin chào");
  auto image = call(c, "get-tiny-image");
  EXPECT_NE(image.text.find("[ảnh do công cụ trả về — app chưa hiển thị]"), std::string::npos) << image.text;
}

TEST_F(McpHttp, EverythingServer) {
  // Port 3001 appears both in PORT and in the readiness wait, so the two must change together.
  const std::string url = start_real({"node", everything(), "streamableHttp"}, {"PORT=3001"}, 3001);
  Connection c(http_server(url), engine(), patient_limits());
  expect_everything_tools(c);
}

TEST_F(McpHttp, SdkExampleWithEventStreams) {
  const std::string url = start_real({"node", sdk_example("simpleStreamableHttp.js")}, {"MCP_PORT=3002"}, 3002);
  Connection c(http_server(url), engine(), patient_limits());
  auto tools = open(c);
  ASSERT_TRUE(tools.ok()) << tools.error();
  auto names = tool_names(*tools);
  EXPECT_NE(std::find(names.begin(), names.end(), "greet"), names.end());
  auto r = call(c, "greet", json{{"name", "Lan"}});
  EXPECT_FALSE(r.isError) << r.text;
  EXPECT_NE(r.text.find("Lan"), std::string::npos) << r.text;
  // A tool that logs while it works: the notifications on its stream are passed over.
  auto multi = call(c, "multi-greet", json{{"name", "Minh"}});
  EXPECT_NE(multi.text.find("Minh"), std::string::npos) << multi.text;
}

TEST_F(McpHttp, SdkExampleWithJsonAnswers) {
  // No port variable is passed to this example, and the test waits on port 3000.
  const std::string url = start_real({"node", sdk_example("jsonResponseStreamableHttp.js")}, {}, 3000);
  Connection c(http_server(url), engine(), patient_limits());
  auto tools = open(c);
  ASSERT_TRUE(tools.ok()) << tools.error();
  auto r = call(c, "greet", json{{"name", "Hà"}});
  EXPECT_FALSE(r.isError) << r.text;
  EXPECT_NE(r.text.find("Hà"), std::string::npos) << r.text;
}

TEST_F(McpHttp, SdkExampleAskingForOAuth) {
  // The auth server gets its own port, 3005. The client is expected to refuse with the same OAuth
  // message that our server's --auth flag produces.
  const std::string url =
      start_real({"node", sdk_example("simpleStreamableHttp.js"), "--oauth"}, {"MCP_PORT=3004", "MCP_AUTH_PORT=3005"},
                 3004);
  Connection c(http_server(url), engine(), patient_limits());
  EXPECT_EQ(open(c).error(), "Bản Linux chưa hỗ trợ đăng nhập OAuth; dùng header Authorization.");
}

TEST_F(McpHttp, ResumesAStreamThatClosedBeforeItsAnswer) {
  Connection c(http_server(start_misbehave()), engine(), patient_limits());
  ASSERT_TRUE(open(c).ok());
  // Our server closes the event stream after event e1, before the answer. The answer arrives only
  // if the client reopens the stream.
  auto r = call(c, "resume");
  EXPECT_FALSE(r.isError) << r.text;
  EXPECT_EQ(r.text, "resumed after e1");
  bool resumed = false;
  for (const auto& req : seen())
    if (req["method"] == "GET" && req["headers"].value("last-event-id", "") == "e1") resumed = true;
  EXPECT_TRUE(resumed);
}

TEST_F(McpHttp, HeadersSessionAndVersion) {
  // Two spellings of Authorization are given; the later one, "Bearer new", is what the server must
  // see. The forged session id must be replaced by the server's own "session-<pid>".
  Connection c(http_server(start_misbehave(), {{"Authorization", "Bearer OLD"},
                                               {"X-Api-Key", "k1"},
                                               {"authorization", "Bearer new"},
                                               {"Mcp-Session-Id", "forged"}}),
               engine(), patient_limits());
  ASSERT_TRUE(open(c).ok());
  auto r = call(c, "headers");
  ASSERT_FALSE(r.isError) << r.text;
  json h = json::parse(r.text);
  EXPECT_EQ(h["authorization"], "Bearer new");
  EXPECT_EQ(h["x-api-key"], "k1");
  EXPECT_EQ(h["mcp-protocol-version"], "2025-06-18");
  EXPECT_EQ(h["mcp-session-id"], "session-" + std::to_string(peer_->pid()));
  EXPECT_EQ(h["accept"], "application/json, text/event-stream");
  EXPECT_EQ(h["content-type"], "application/json");
  // Ending the connection ends the session on the server too.
  c.cancel();
  EXPECT_TRUE(eventually([&] {
    for (const auto& req : seen())
      if (req["method"] == "DELETE") return true;
    return false;
  }));
}

TEST_F(McpHttp, AStreamLeftOpenAfterItsAnswerIsEnded) {
  Limits l = patient_limits();
  // With stream_linger at 200 ms, a stream the server keeps open after answering is closed by the
  // client, and our server logs that as the method "closed".
  l.stream_linger = 200ms;
  Connection c(http_server(start_misbehave()), engine(), l);
  ASSERT_TRUE(open(c).ok());
  EXPECT_EQ(call(c, "linger").text, "answered, still open");
  EXPECT_TRUE(eventually([&] {
    for (const auto& req : seen())
      if (req["method"] == "closed") return true;
    return false;
  }));
}

TEST_F(McpHttp, ExpiredSession) {
  Connection c(http_server(start_misbehave()), engine(), patient_limits());
  ASSERT_TRUE(open(c).ok());
  const std::string expired = "Lỗi gọi công cụ: Phiên làm việc với máy chủ đã hết hạn (HTTP 404).";
  EXPECT_EQ(call(c, "expire").text, expired);
  // After the 404, later calls give the same expiry text, so the session is not renewed on its
  // own.
  EXPECT_EQ(call(c, "echo", json{{"message", "x"}}).text, expired);
}

TEST_F(McpHttp, Refusals) {
  {
    Connection c(http_server(start_misbehave({"--auth"})), engine(), patient_limits());
    EXPECT_EQ(open(c).error(), "Bản Linux chưa hỗ trợ đăng nhập OAuth; dùng header Authorization.");
  }
  {
    // A redirect to another host is refused, and the error names that host.
    Connection c(http_server(start_misbehave({"--redirect=http://127.0.0.2:9/elsewhere"})), engine(), patient_limits());
    EXPECT_EQ(open(c).error(), "Máy chủ chuyển hướng tới 127.0.0.2.");
  }
  {
    Connection c(http_server(start_misbehave({"--bad-session"})), engine(), patient_limits());
    EXPECT_EQ(open(c).error(), "Máy chủ gửi Mcp-Session-Id không hợp lệ.");
  }
  {
    // Nothing listens on port 9 inside the namespace, so the connection fails, and the failure
    // text must name the host.
    Connection c(http_server("http://127.0.0.1:9/mcp"), engine(), patient_limits());
    auto r = open(c);
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.error().find("127.0.0.1"), std::string::npos) << r.error();
  }
  {
    Connection c(http_server(start_misbehave(), {{"Bad Name", "x"}}), engine(), patient_limits());
    EXPECT_EQ(open(c).error(), "Header \"Bad Name\" không hợp lệ.");
  }
  {
    Connection c(http_server(start_misbehave(), {{"X-Key", "a\nb"}}), engine(), patient_limits());
    EXPECT_EQ(open(c).error(), "Giá trị header \"X-Key\" không hợp lệ.");
  }
}

// Input the reactor has not taken yet is bounded; past the bound the transfer ends.
TEST_F(McpHttp, InputRunningAheadIsBounded) {
  Limits l = patient_limits();
  // A bound of one byte is exceeded by any queued input, so even the handshake fails.
  l.queued_bytes = 1;
  Connection c(http_server(start_misbehave()), engine(), l);
  EXPECT_EQ(open(c).error(), "Máy chủ gửi dữ liệu nhanh hơn mức ứng dụng xử lý kịp.");
}

TEST_F(McpHttp, OversizedMessages) {
  Limits l = patient_limits();
  l.message_bytes = 4096;
  // Both answer styles are run in turn, and each start replaces peer_. A 3000-byte message fits
  // under 4096 bytes; a 10000-byte one gives the size error.
  for (bool json_answers : {false, true}) {
    std::vector<std::string> flags;
    if (json_answers) flags.push_back("--json");
    Connection c(http_server(start_misbehave(flags)), engine(), l);
    ASSERT_TRUE(open(c).ok());
    EXPECT_FALSE(call(c, "huge", json{{"size", 3000}}).isError);
    auto r = call(c, "huge", json{{"size", 10000}});
    EXPECT_EQ(r.text, "Lỗi gọi công cụ: Máy chủ gửi một thông điệp quá lớn (tối đa 4096 byte).") << json_answers;
  }
}

// The same over HTTP, in event streams and in plain JSON answers.
TEST_F(McpHttp, BytesThatAreNoUtf8) {
  for (bool json_answers : {false, true}) {
    std::vector<std::string> flags = {"--bad-bytes"};
    if (json_answers) flags.push_back("--json");
    Connection c(http_server(start_misbehave(flags)), engine(), patient_limits());
    auto tools = open(c);
    ASSERT_TRUE(tools.ok()) << tools.error();
    EXPECT_EQ((*tools)[0]["description"], "Echoes\uFFFDb\uFFFD") << json_answers;
    auto r = call(c, "badbytes");
    EXPECT_FALSE(r.isError) << json_answers;
    EXPECT_EQ(r.text, "a\uFFFDb\uFFFDc") << json_answers;
  }
}

}  // namespace

int main(int argc, char** argv) {
  // This runs before any test. Its returned text decides in SetUp whether the fixture's tests run,
  // skip or fail.
  g_network_problem = orvix::test::enter_private_network();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
