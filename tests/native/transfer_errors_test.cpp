// What the user reads when an exchange with a server fails: the shared
// table from libcurl's code and what the transfer knew, and the MCP HTTP
// transport saying it over loopback (the page download's own cases are in
// web_download_test).
#include "net/transfer_errors.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include "base/error_text.h"
#include "mcp_support.h"
#include "net/state.h"
#include "support/loopback_http.h"

namespace {

using orvix::net::transfer_error_text;
using orvix::net::TransferFailure;

TransferFailure failure(CURLcode code, std::string detail, bool head_done = false, long status = 0,
                        long long head_bytes = 0, long os_error = 0, bool location = false) {
  TransferFailure f;
  f.code = code;
  f.detail = std::move(detail);
  f.host = "api.example";
  f.head_done = head_done;
  f.status = status;
  f.head_bytes = head_bytes;
  f.os_error = os_error;
  f.location = location;
  return f;
}

TEST(TransferErrors, Table) {
  const std::pair<TransferFailure, std::string> cases[] = {
      // libcurl says "Out of memory" for a head line longer than it takes.
      {failure(CURLE_OUT_OF_MEMORY, "Out of memory", false, 302), "Địa chỉ chuyển hướng của máy chủ quá dài."},
      {failure(CURLE_OUT_OF_MEMORY, "Out of memory", false, 302, 60, 0, true),
       "Phần đầu (header) phản hồi của máy chủ quá lớn."},
      {failure(CURLE_OUT_OF_MEMORY, "Out of memory", false, 200), "Phần đầu (header) phản hồi của máy chủ quá lớn."},
      {failure(CURLE_OUT_OF_MEMORY, "Out of memory", false, 0), "Phần đầu (header) phản hồi của máy chủ quá lớn."},
      {failure(CURLE_OUT_OF_MEMORY, "Out of memory", true, 200), "Không đủ bộ nhớ để nhận phản hồi của máy chủ."},
      // One code, three causes.
      {failure(CURLE_RECV_ERROR, "Too large response headers: 315359 > 307200", false, 200, 315359),
       "Phần đầu (header) phản hồi của máy chủ quá lớn (Too large response headers: 315359 > 307200)."},
      {failure(CURLE_RECV_ERROR, "Recv failure: Connection reset by peer", false, 200, 315359, 104),
       "Kết nối với máy chủ bị ngắt (Recv failure: Connection reset by peer)."},
      {failure(CURLE_RECV_ERROR, "Recv failure: Connection reset by peer", true, 200, 41, 104),
       "Kết nối với máy chủ bị ngắt (Recv failure: Connection reset by peer)."},
      {failure(CURLE_RECV_ERROR, "Illegal or missing hexadecimal sequence in chunked-encoding", true, 200, 46),
       "Máy chủ gửi dữ liệu sai định dạng HTTP (Illegal or missing hexadecimal sequence in chunked-encoding)."},
      {failure(CURLE_RECV_ERROR, "x", false, 200, 2000), "Máy chủ gửi dữ liệu sai định dạng HTTP (x)."},
      {failure(CURLE_BAD_CONTENT_ENCODING, "Reject response due to more than 5 content encodings"),
       "Không giải nén được nội dung máy chủ gửi (Reject response due to more than 5 content encodings)."},
      {failure(CURLE_COULDNT_CONNECT,
               "Failed to connect to 203.0.113.7 port 80 after 0 ms: Couldn't connect to server"),
       "Không kết nối được tới máy chủ (Failed to connect to 203.0.113.7 port 80 after 0 ms: Couldn't connect to "
       "server)."},
      {failure(CURLE_COULDNT_RESOLVE_HOST, "Could not resolve host: api.example"),
       "Không tìm thấy máy chủ \"api.example\"."},
      {failure(CURLE_OPERATION_TIMEDOUT, "Connection timed out after 300001 milliseconds"),
       "Máy chủ phản hồi quá lâu (Connection timed out after 300001 milliseconds)."},
      {failure(CURLE_PEER_FAILED_VERIFICATION, "SSL certificate problem: self-signed certificate"),
       "Chứng chỉ bảo mật (TLS) của máy chủ không được tin cậy (SSL certificate problem: self-signed certificate)."},
      {failure(CURLE_SSL_CONNECT_ERROR, "OpenSSL/3.0.19: error:0A00010B:SSL routines::wrong version number"),
       "Không lập được kết nối bảo mật (TLS) với máy chủ (OpenSSL/3.0.19: error:0A00010B:SSL routines::wrong "
       "version number)."},
      {failure(CURLE_SEND_ERROR, "Send failure: Broken pipe"),
       "Kết nối với máy chủ bị ngắt khi đang gửi yêu cầu (Send failure: Broken pipe)."},
      {failure(CURLE_GOT_NOTHING, "Empty reply from server"),
       "Máy chủ đóng kết nối mà không trả lời (Empty reply from server)."},
      {failure(CURLE_PARTIAL_FILE, "transfer closed with 993 bytes remaining to read", true, 200),
       "Kết nối bị ngắt trước khi nhận hết phản hồi (transfer closed with 993 bytes remaining to read)."},
      {failure(CURLE_UNSUPPORTED_PROTOCOL, "Received HTTP/0.9 when not allowed"),
       "Máy chủ trả lời sai giao thức HTTP (Received HTTP/0.9 when not allowed)."},
      {failure(CURLE_WEIRD_SERVER_REPLY, "Invalid Content-Length: value"),
       "Máy chủ trả lời sai giao thức HTTP (Invalid Content-Length: value)."},
      {failure(CURLE_FAILED_INIT, "Failed initialization"), "Không tạo được yêu cầu HTTP (Failed initialization)."},
      {failure(CURLE_RANGE_ERROR, "Requested range was not delivered by the server"),
       "Trao đổi với máy chủ không thành công (Requested range was not delivered by the server)."},
      // The detail stays on one line, without a full stop of its own; none, no parentheses.
      {failure(CURLE_COULDNT_CONNECT, " line one\r\nline two. \n"),
       "Không kết nối được tới máy chủ (line one line two)."},
      {failure(CURLE_COULDNT_CONNECT, ""), "Không kết nối được tới máy chủ."},
  };
  for (const auto& [f, text] : cases) {
    SCOPED_TRACE(std::to_string(f.code) + " " + f.detail);
    EXPECT_EQ(transfer_error_text(f), text);
  }
  auto unnamed = failure(CURLE_COULDNT_RESOLVE_HOST, "");
  unnamed.host.clear();
  EXPECT_EQ(transfer_error_text(unnamed), "Không tìm thấy máy chủ.");
}

TEST(TransferErrors, SystemDetail) {
  EXPECT_EQ(orvix::with_system_detail("Không lưu được skill", ENOTDIR), "Không lưu được skill (Not a directory).");
}

// The MCP HTTP transport, against a loopback server that breaks the exchange.
class McpHttpFailures : public ::testing::Test {
 protected:
  void SetUp() override { net_ = orvix::net::new_net_state(orvix::net::Timeouts{}); }
  std::string open_error(const std::string& url) {
    orvix::mcp::Connection c(mcp_test::http_server(url), &net_->client, mcp_test::patient_limits());
    auto r = mcp_test::open(c);
    EXPECT_FALSE(r.ok());
    return r.ok() ? std::string() : r.error();
  }
  std::unique_ptr<orvix::net::State> net_;
};

TEST_F(McpHttpFailures, AreSaidInVietnamese) {
  using orvix::test::Conn;
  auto server = std::make_unique<orvix::test::Server>([](Conn& c) {
    if (c.seen.target == "/long-line") return c.respond(200, "{}", "X-Big: " + std::string(200'000, 'a') + "\r\n");
    if (c.seen.target == "/reset") {
      c.send("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 100\r\n\r\n{");
      return c.reset_on_return();
    }
  });
  const int port = server->port();
  const std::string base = "http://127.0.0.1:" + std::to_string(port);
  EXPECT_EQ(open_error(base + "/long-line"), "Phần đầu (header) phản hồi của máy chủ quá lớn.");
  const std::string reset = open_error(base + "/reset");
  EXPECT_TRUE(reset.starts_with("Kết nối với máy chủ bị ngắt (") && reset.ends_with(").")) << reset;
  const std::string empty = open_error(base + "/empty");
  EXPECT_TRUE(empty.starts_with("Máy chủ đóng kết nối mà không trả lời (")) << empty;

  // Nothing listens there any more.
  server.reset();
  const std::string refused = open_error(base + "/mcp");
  EXPECT_TRUE(refused.starts_with("Không kết nối được tới máy chủ (")) << refused;
}

}  // namespace
