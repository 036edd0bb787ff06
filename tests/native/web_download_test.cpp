// The guarded page download end to end, over loopback only. Names are looked
// up by the test's own network, and every connection the client opens, to
// whatever address, is routed to one loopback server that logs it: a refused
// case must show zero connections, and even a broken guard could reach
// nothing but that server.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "support/loopback_http.h"
#include "web/download.h"

namespace {

using namespace std::chrono_literals;
using orvix::web::Address;
using orvix::web::DownloadOptions;
using orvix::web::json;
using orvix::web::parse_address;
using orvix::web::web_download;
using orvix::test::Conn;
using orvix::test::LoopbackNetwork;
using orvix::test::Seen;
using orvix::test::Server;

const std::string kPrivate = "Địa chỉ này trỏ tới mạng nội bộ hoặc không xác định được nên không được đọc.";
const std::string kBadUrl = "Địa chỉ không hợp lệ.";
const std::string kUserInfo = "Địa chỉ không được chứa tên đăng nhập.";
const std::string kNotHttp = "Chỉ đọc được địa chỉ http(s)://.";
const std::string kBadRedirect = "Chuyển hướng không hợp lệ.";
const std::string kTimedOut = "Trang phản hồi quá lâu (quá 15 giây).";

class WebDownloadTest : public ::testing::Test {
 protected:
  void serve(Server::Handler handler) {
    server_ = std::make_unique<Server>(std::move(handler));
    net_ = std::make_unique<LoopbackNetwork>(server_->port());
    net_->map("pages.example", {"203.0.113.7", "198.51.100.9"});
    net_->map("other.example", {"2001:db8::5"});
    net_->map("localhost", {"127.0.0.1", "::1"});
    net_->map("mixed.example", {"203.0.113.8", "10.0.0.1"});
    net_->map("inside.example", {"192.168.1.20"});
    net_->map("mapped.example", {"::ffff:127.0.0.1"});
    net_->map("teredo.example", {"203.0.113.9", "2001:0:4136:e378:8000:63bf:3fff:fdd2"});
  }
  orvix::Result<json> get(const std::string& url, std::optional<std::string> accept = std::nullopt,
                          std::chrono::milliseconds limit = 15s) {
    DownloadOptions o;
    o.network = net_.get();
    o.per_request = limit;
    return web_download(url, accept, o);
  }
  std::unique_ptr<Server> server_;
  std::unique_ptr<LoopbackNetwork> net_;
};

std::string header(const Seen& s, const std::string& name) {
  for (const auto& [n, v] : s.headers)
    if (n == name) return v;
  return "<none>";
}

TEST_F(WebDownloadTest, FetchesAPublicNamePinnedToItsFirstAddress) {
  serve([](Conn& c) { c.respond(200, "<p>Xin chào</p>", "Content-Type: text/html; charset=utf-8\r\n"); });
  auto r = get("http://pages.example/hello?x=1#part");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->dump(), R"({"type":"text/html; charset=utf-8","body":"<p>Xin chào</p>"})");
  EXPECT_EQ(net_->looked_up, std::vector<std::string>{"pages.example"});
  EXPECT_EQ(net_->connects, std::vector<std::string>{"203.0.113.7 80"});
  auto seen = server_->requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].target, "/hello?x=1");
  EXPECT_EQ(header(seen[0], "host"), "pages.example");
  EXPECT_EQ(header(seen[0], "user-agent"),
            "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Orvix/1.0 Safari/537.36");
  EXPECT_EQ(header(seen[0], "accept"), "*/*");
  EXPECT_EQ(header(seen[0], "accept-language"), "vi,en;q=0.8");
  EXPECT_EQ(header(seen[0], "cookie"), "<none>");
  // The three in the order given.
  std::vector<std::string> order;
  for (const auto& [n, v] : seen[0].headers)
    if (n == "user-agent" || n == "accept" || n == "accept-language") order.push_back(n);
  EXPECT_EQ(order, (std::vector<std::string>{"user-agent", "accept", "accept-language"}));

  auto with_accept = get("http://pages.example:8080/", "text/html");
  ASSERT_TRUE(with_accept) << with_accept.error();
  EXPECT_EQ(header(server_->requests()[1], "accept"), "text/html");
  EXPECT_EQ(net_->connects.back(), "203.0.113.7 8080");
}

TEST_F(WebDownloadTest, RefusedCasesNeverConnect) {
  serve([](Conn& c) { c.respond(200, "reached"); });
  const std::string long_url = "http://pages.example/" + std::string(2049 - 21, 'a');
  ASSERT_EQ(long_url.size(), 2049u);
  struct Case {
    std::string url;
    std::string error;
  };
  const Case cases[] = {
      {"http://localhost/", kPrivate},
      {"http://127.0.0.2/", kPrivate},
      {"http://192.0.2.10/", kPrivate},
      {"http://[::1]/", kPrivate},
      {"http://[::ffff:127.0.0.1]/", kPrivate},
      {"http://[::ffff:10.0.0.1]/", kPrivate},
      {"http://[64:ff9b::c0a8:101]/", kPrivate},
      {"http://[2002:c0a8:101::]/", kPrivate},
      {"http://[fec0::1]/", kPrivate},
      {"http://[::a00:1]/", kPrivate},            // IPv4-compatible, ::/96
      {"http://[::8.8.8.8]/", kPrivate},
      {"http://[::ffff:0:7f00:1]/", kPrivate},    // SIIT, ::ffff:0:0/96
      {"http://[2001:0:4136:e378:8000:63bf:3fff:fdd2]/", kPrivate},  // Teredo, 2001::/32
      {"http://2130706433/", kPrivate},  // 127.0.0.1 in decimal
      {"http://0x7f000001/", kPrivate},  // and in hex
      {"http://0177.0.0.1/", kPrivate},  // and in octal
      {"http://0x7f.1/", kPrivate},
      {"https://169.254.169.254/latest/meta-data/", kPrivate},
      {"http://mixed.example/", kPrivate},
      {"http://inside.example/", kPrivate},
      {"http://mapped.example/", kPrivate},
      {"http://teredo.example/", kPrivate},
      {"http://nowhere.example/", "Không tìm thấy máy chủ \"nowhere.example\"."},
      {"http://user@pages.example/", kUserInfo},
      {"http://:secret@pages.example/", kUserInfo},
      {"ftp://pages.example/", kNotHttp},
      {"javascript:alert(1)", kNotHttp},
      {"file:///etc/passwd", kNotHttp},
      {"pages.example/x", kBadUrl},
      {"http://", kBadUrl},
      {"", kBadUrl},
      {long_url, kBadUrl},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto r = get(c.url);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.error);
  }
  EXPECT_EQ(server_->hits(), 0);
  EXPECT_TRUE(net_->connects.empty());
  // Literals and refused URLs are never looked up.
  EXPECT_EQ(net_->looked_up,
            (std::vector<std::string>{"localhost", "mixed.example", "inside.example", "mapped.example",
                                      "teredo.example", "nowhere.example"}));
  // A bad Accept value is refused before anything is sent.
  auto bad_accept = get("http://pages.example/", "text/html\r\nX-Injected: 1");
  ASSERT_FALSE(bad_accept);
  EXPECT_EQ(bad_accept.error(), "Giá trị header \"Accept\" không hợp lệ.");
  EXPECT_EQ(server_->hits(), 0);
}

TEST_F(WebDownloadTest, PublicLiteralsAndTheLongestUrlAreFetched) {
  serve([](Conn& c) { c.respond(200, "ok"); });
  for (const char* url : {"http://[2001:db8::1]/", "http://[::1:0:a00:1]/", "http://8.8.8.8:81/"}) {
    SCOPED_TRACE(url);
    auto r = get(url);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ((*r)["body"], "ok");
  }
  EXPECT_EQ(net_->connects, (std::vector<std::string>{"2001:db8::1 80", "::1:0:a00:1 80", "8.8.8.8 81"}));
  EXPECT_TRUE(net_->looked_up.empty());
  const std::string url = "http://pages.example/" + std::string(2048 - 21, 'a');
  ASSERT_EQ(url.size(), 2048u);
  ASSERT_TRUE(get(url));
}

// /hop/N answers a redirect to /hop/N-1; /hop/0 answers the page.
void redirect_chain(Conn& c) {
  const std::string& t = c.seen.target;
  if (t.starts_with("/hop/")) {
    const int n = std::stoi(t.substr(5));
    if (n == 0) return c.respond(200, "end");
    return c.respond(302, "moved", "Location: /hop/" + std::to_string(n - 1) + "\r\n");
  }
  c.respond(404, "");
}

TEST_F(WebDownloadTest, FiveRedirectsAreFollowedTheSixthIsNot) {
  serve(redirect_chain);
  auto five = get("http://pages.example/hop/5");
  ASSERT_TRUE(five) << five.error();
  EXPECT_EQ((*five)["body"], "end");
  EXPECT_EQ(server_->hits(), 6);
  auto six = get("http://pages.example/hop/6");
  ASSERT_FALSE(six);
  EXPECT_EQ(six.error(), "Quá nhiều lần chuyển hướng.");
  EXPECT_EQ(server_->hits(), 12);
  // Every hop looks the name up again and connects to the tested address.
  EXPECT_EQ(net_->looked_up.size(), 12u);
  for (const auto& c : net_->connects) EXPECT_EQ(c, "203.0.113.7 80");
}

TEST_F(WebDownloadTest, RedirectTargets) {
  serve([](Conn& c) {
    const std::string& t = c.seen.target;
    auto go = [&](const std::string& location, int status = 302) {
      c.respond(status, "", location.empty() ? "" : "Location: " + location + "\r\n");
    };
    if (t == "/a/b") return go("next");
    if (t == "/a/next") return go("/final?q=1");
    if (t == "/final?q=1") return c.respond(200, "final");
    if (t == "/other") return go("http://other.example:8081/there");
    if (t == "/there") return c.respond(200, "there");
    if (t == "/none") return go("");
    if (t == "/none-304") return go("", 304);
    if (t == "/bad") return go("http://[::1");
    if (t == "/nonascii") return go("/caf\xc3\xa9");
    if (t == "/to-private") return go("http://10.1.2.3/");
    if (t == "/to-loopback") return go("http://127.0.0.1/");
    if (t == "/to-inside") return go("//inside.example/x");
    if (t == "/to-ftp") return go("ftp://pages.example/");
    if (t == "/to-user") return go("http://me:pw@pages.example/");
    if (t == "/to-local-name") return go("http://localhost:631/");
    c.respond(404, "");
  });
  auto rel = get("http://pages.example:8080/a/b");
  ASSERT_TRUE(rel) << rel.error();
  EXPECT_EQ((*rel)["body"], "final");
  EXPECT_EQ(net_->connects, (std::vector<std::string>{"203.0.113.7 8080", "203.0.113.7 8080", "203.0.113.7 8080"}));

  auto other = get("http://pages.example/other");
  ASSERT_TRUE(other) << other.error();
  EXPECT_EQ((*other)["body"], "there");
  EXPECT_EQ(net_->connects.back(), "2001:db8::5 8081");
  EXPECT_EQ(header(server_->requests().back(), "host"), "other.example:8081");

  const int before = server_->hits();
  const std::pair<const char*, std::string> refused[] = {
      {"/none", kBadRedirect},       {"/none-304", kBadRedirect}, {"/bad", kBadRedirect},
      {"/nonascii", kBadRedirect},   {"/to-private", kPrivate},   {"/to-loopback", kPrivate},
      {"/to-inside", kPrivate},      {"/to-ftp", kNotHttp},       {"/to-user", kUserInfo},
      {"/to-local-name", kPrivate},
  };
  for (const auto& [path, error] : refused) {
    SCOPED_TRACE(path);
    auto r = get(std::string("http://pages.example") + path);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), error);
  }
  // One request each, to the public first hop only.
  EXPECT_EQ(server_->hits(), before + static_cast<int>(std::size(refused)));
  for (const auto& c : net_->connects) {
    SCOPED_TRACE(c);
    EXPECT_FALSE(orvix::web::is_private_address(*parse_address(c.substr(0, c.find(' ')))));
  }
}

TEST_F(WebDownloadTest, StatusOutsideSuccessFails) {
  serve([](Conn& c) { c.respond(std::stoi(c.seen.target.substr(1)), "body"); });
  EXPECT_EQ(get("http://pages.example/404").error(), "Máy chủ trả về mã 404.");
  EXPECT_EQ(get("http://pages.example/500").error(), "Máy chủ trả về mã 500.");
  EXPECT_EQ(get("http://pages.example/403").error(), "Máy chủ trả về mã 403.");
  EXPECT_TRUE(get("http://pages.example/204"));
}

TEST_F(WebDownloadTest, BodyIsCutAtTwoMebibytes) {
  const std::size_t max = orvix::web::kMaxBodyBytes;
  serve([max](Conn& c) {
    if (c.seen.target == "/big") return c.respond(200, std::string(3'000'000, 'x'));
    if (c.seen.target == "/exact") return c.respond(200, std::string(max, 'y'));
    // A three-byte character across the cut.
    c.respond(200, std::string(max - 1, 'z') + "ệ tail");
  });
  auto big = get("http://pages.example/big");
  ASSERT_TRUE(big) << big.error();
  EXPECT_EQ((*big)["body"].get<std::string>(), std::string(max, 'x'));
  auto exact = get("http://pages.example/exact");
  ASSERT_TRUE(exact) << exact.error();
  EXPECT_EQ((*exact)["body"].get<std::string>().size(), max);
  auto split = get("http://pages.example/split");
  ASSERT_TRUE(split) << split.error();
  EXPECT_EQ((*split)["body"].get<std::string>(), std::string(max - 1, 'z') + "\xef\xbf\xbd");
}

TEST_F(WebDownloadTest, AStalledServerRunsIntoTheTimeLimit) {
  serve([](Conn& c) {
    if (c.seen.target == "/body") c.send("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\npartial");
    c.wait_for_hang_up();
  });
  EXPECT_EQ(get("http://pages.example/body", std::nullopt, 300ms).error(), kTimedOut);
  EXPECT_EQ(get("http://pages.example/head", std::nullopt, 300ms).error(), kTimedOut);
}

// The error says what happened in Vietnamese; libcurl's own text may follow
// in parentheses, never as the message, and never where it is false.
struct Failing {
  std::string path;
  std::string sentence;  // without its full stop
  bool detail;           // libcurl's text follows in parentheses
};

void expect_failure(const orvix::Result<json>& r, const Failing& f) {
  SCOPED_TRACE(f.path);
  ASSERT_FALSE(r);
  if (!f.detail) {
    EXPECT_EQ(r.error(), f.sentence + ".");
    return;
  }
  EXPECT_TRUE(r.error().starts_with(f.sentence + " (") && r.error().ends_with(").")) << r.error();
}

TEST_F(WebDownloadTest, FailuresOfTheExchangeAreSaidInVietnamese) {
  serve([](Conn& c) {
    const std::string& t = c.seen.target;
    if (t == "/long-redirect") return c.respond(302, "", "Location: /" + std::string(1 << 20, 'a') + "\r\n");
    if (t == "/long-line") return c.respond(200, "x", "X-Big: " + std::string(10 << 20, 'a') + "\r\n");
    if (t == "/many-lines") {
      std::string lines;
      for (int i = 0; i < 40; ++i) lines += "X-Line-" + std::to_string(i) + ": " + std::string(9000, 'b') + "\r\n";
      return c.respond(200, "x", lines);
    }
    if (t == "/encodings") return c.respond(200, "x", "Content-Encoding: gzip, gzip, gzip, gzip, gzip, gzip\r\n");
    if (t == "/not-gzip") return c.respond(200, "not gzip at all", "Content-Encoding: gzip\r\n");
    if (t == "/short") return c.send("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\npartial");
    if (t == "/reset") {
      c.send("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\npartial");
      return c.reset_on_return();
    }
    if (t == "/chunks") return c.send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nabc\r\n");
    if (t == "/not-http") return c.send("garbage\r\n\r\n");
    // "/empty": hangs up without answering
  });
  const Failing cases[] = {
      // libcurl: "Out of memory", for a line longer than it takes.
      {"/long-redirect", "Địa chỉ chuyển hướng của máy chủ quá dài", false},
      {"/long-line", "Phần đầu (header) phản hồi của máy chủ quá lớn", false},
      // "Too large response headers: 360270 > 307200"
      {"/many-lines", "Phần đầu (header) phản hồi của máy chủ quá lớn", true},
      // "Reject response due to more than 5 content encodings"
      {"/encodings", "Không giải nén được nội dung máy chủ gửi", true},
      // "Error while processing content unencoding: incorrect header check"
      {"/not-gzip", "Không giải nén được nội dung máy chủ gửi", true},
      {"/short", "Kết nối bị ngắt trước khi nhận hết phản hồi", true},
      {"/reset", "Kết nối với máy chủ bị ngắt", true},
      {"/chunks", "Máy chủ gửi dữ liệu sai định dạng HTTP", true},
      {"/not-http", "Máy chủ trả lời sai giao thức HTTP", true},
      {"/empty", "Máy chủ đóng kết nối mà không trả lời", true},
  };
  for (const auto& c : cases) expect_failure(get("http://pages.example" + c.path), c);
}

TEST_F(WebDownloadTest, NoServerAndNoTlsAreSaidInVietnamese) {
  // A TLS client greeted by plain text.
  server_ = std::make_unique<Server>([](Conn& c) { c.send("HTTP/1.1 200 OK\r\n\r\n"); }, Server::Mode::Raw);
  net_ = std::make_unique<LoopbackNetwork>(server_->port());
  net_->map("pages.example", {"203.0.113.7"});
  expect_failure(get("https://pages.example/"), {"https", "Không lập được kết nối bảo mật (TLS) với máy chủ", true});
  EXPECT_EQ(server_->hits(), 1);

  // Nothing listens on the port any more.
  const int port = server_->port();
  server_.reset();
  net_ = std::make_unique<LoopbackNetwork>(port);
  net_->map("pages.example", {"203.0.113.7"});
  expect_failure(get("http://pages.example/"), {"refused", "Không kết nối được tới máy chủ", true});
}

TEST_F(WebDownloadTest, ContentTypeAndCharset) {
  serve([](Conn& c) {
    const std::string& t = c.seen.target;
    if (t == "/1258") return c.respond(200, "Vi\xea\xd2t", "Content-Type: text/html; charset=\"Windows-1258\"\r\n");
    if (t == "/bom") return c.respond(200, std::string("\xff\xfeH\0i\0", 6), "Content-Type: text/plain; charset=windows-1252\r\n");
    if (t == "/latin1") return c.respond(200, "\x80 caf\xe9", "Content-Type: text/html;charset=  'latin1'\r\n");
    if (t == "/unknown") return c.respond(200, "Ti\xe1\xba\xbfng", "Content-Type: text/html; charset=klingon\r\n");
    if (t == "/nonascii") return c.respond(200, "caf\xc3\xa9", "Content-Type: text/html; charset=latin1; x=\xe9\r\n");
    if (t == "/none") return c.respond(200, "Ti\xe1\xba\xbfng");
    if (t == "/gbk") return c.respond(200, "\x80" "5 \xc4\xe3\xba\xc3", "Content-Type: text/html; charset=GBK\r\n");
    c.respond(404, "");
  });
  struct Case {
    const char* path;
    std::string type, body;
  };
  const Case cases[] = {
      {"/1258", "text/html; charset=\"Windows-1258\"", "Viê\xcc\x89t"},
      {"/bom", "text/plain; charset=windows-1252", "Hi"},
      {"/latin1", "text/html;charset=  'latin1'", "€ café"},
      {"/unknown", "text/html; charset=klingon", "Tiếng"},
      {"/nonascii", "", "café"},
      {"/none", "", "Tiếng"},
      {"/gbk", "text/html; charset=GBK", "€5 你好"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto r = get(std::string("http://pages.example") + c.path);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ((*r)["type"], c.type);
    EXPECT_EQ((*r)["body"], c.body);
  }
}

TEST_F(WebDownloadTest, NoProxyIsEverUsed) {
  serve([](Conn& c) { c.respond(200, "direct"); });
  for (const char* v : {"http_proxy", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"}) setenv(v, "http://proxy.example:3128", 1);
  net_->map("proxy.example", {"203.0.113.99"});
  auto r = get("http://pages.example/p");
  for (const char* v : {"http_proxy", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"}) unsetenv(v);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(server_->requests().back().target, "/p");  // origin form: not a proxy request
  EXPECT_EQ(net_->connects, std::vector<std::string>{"203.0.113.7 80"});
}

TEST(WebDownloadPieces, CharsetLabelOfAContentType) {
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"text/html; charset=\"Windows-1258\"", "windows-1258"},
      {"text/html;charset=UTF-8", "utf-8"},
      {"text/html; charset= 'latin1' ; x=y", "latin1' "},  // taken as written: names no encoding
      {"text/html; CHARSET=koi8-r;", "koi8-r"},
      {"text/html", std::nullopt},
      {"text/html; charset", std::nullopt},
      {"text/html; charset=", ""},
  };
  for (const auto& [type, label] : cases) {
    SCOPED_TRACE(type);
    EXPECT_EQ(orvix::web::charset_label(type), label);
  }
}

TEST(WebDownloadPieces, SystemResolverAnswersLocalhostWithoutConnecting) {
  auto addresses = orvix::web::system_network().resolve("localhost", 80);
  ASSERT_FALSE(addresses.empty());
  for (const auto& a : addresses) EXPECT_TRUE(orvix::web::is_private_address(a)) << orvix::web::to_string(a);
}

}  // namespace
