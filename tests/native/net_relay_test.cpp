// The relay and the streaming relay against a real HTTP server on loopback.
// Nothing here depends on wall-clock speed: where a limit must pass, the
// server waits until the client hangs up, however long that takes.
#include <arpa/inet.h>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <future>
#include <map>
#include <set>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "net/net.h"
#include "net/relay.h"
#include "net/state.h"
#include "support/loopback_http.h"
#include "support/net_sync.h"
#include "text/utf8.h"
#include "url/url.h"

namespace {

using namespace std::chrono_literals;
using orvix::net::json;
using orvix::net::Req;
using orvix::net::State;

const bool kNoProxy = [] {
  for (const char* v : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"})
    unsetenv(v);
  return true;
}();

// Waits for a condition that the code under test makes true; the limit only
// keeps a broken build from hanging the suite.
template <class Pred>
bool eventually(std::mutex& m, std::condition_variable& cv, Pred pred) {
  // The predicate runs under `m`, so it may read fields guarded by the same mutex. `wait_for`
  // returns the predicate's last value, which is false only when 20 s pass without it holding.
  std::unique_lock lock(m);
  return cv.wait_for(lock, 20s, pred);
}

// One parsed request as the server saw it. A `Server` records one of these per connection, after
// the body is read and before its handler runs.
struct SeenRequest {
  std::string method, target, body;
  // A repeated header keeps only its last value here. `header_lines` keeps every raw line in
  // arrival order.
  std::map<std::string, std::string> headers;  // lower-case names
  std::vector<std::string> header_lines;
};

// One accepted connection. `serve` fills `req` before handing the `Conn` to the test's handler.
class Conn : public orvix::test::Socket {
 public:
  explicit Conn(int fd) : Socket(fd) {}
  SeenRequest req;

  // A head whose body runs until the connection closes.
  void open_body(int status) { send("HTTP/1.1 " + std::to_string(status) + " X\r\nConnection: close\r\n\r\n"); }
};

// A plain-HTTP server on an ephemeral loopback port with one worker thread per connection. Each
// worker reads one request, records it, runs the handler and then half-closes. All counters and
// the request list are guarded by `m_`, and every change is signalled on `cv_` for the `wait_*`
// methods.
class Server {
 public:
  using Handler = std::function<void(Conn&)>;

  // `raw`: no HTTP at all; take the first bytes and hang up.
  explicit Server(Handler handler, bool raw = false) : handler_(std::move(handler)), raw_(raw) {
    // An unbound port of 0 lets the kernel choose a free port, and `getsockname` reads it back
    // into `port_`.
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    // A failed bind aborts the whole process instead of letting the tests run against a server
    // that does not exist.
    if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) std::abort();
    socklen_t len = sizeof addr;
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    ::listen(listen_fd_, 64);
    // The acceptor starts only after `listen_fd_` and `port_` are set, since `accept_loop` and the
    // tests read them.
    acceptor_ = std::thread([this] { accept_loop(); });
  }

  // `stopping_` is set before the listening socket is shut down so that a connection accepted
  // during teardown is closed rather than served. The acceptor is joined before `workers_` and
  // `fds_` are touched, so neither vector grows afterwards.
  ~Server() {
    stopping_ = true;
    ::shutdown(listen_fd_, SHUT_RDWR);
    ::close(listen_fd_);
    acceptor_.join();
    {
      std::lock_guard lock(m_);
      // Shutting each connection down wakes workers blocked in `recv`, including handlers waiting
      // for the client to hang up, so the joins below can finish.
      for (int fd : fds_) ::shutdown(fd, SHUT_RDWR);
    }
    for (auto& t : workers_) t.join();
    // Descriptors are closed only after every worker has joined, so no worker can still be using a
    // number the kernel might hand out again.
    for (int fd : fds_) ::close(fd);
  }

  int port() const { return port_; }
  // No trailing slash. The same string serves as the allowed origin passed to `net_origins` and as
  // the base for `url`.
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::string url(const std::string& path) const { return origin() + path; }

  int connections() {
    std::lock_guard lock(m_);
    return connections_;
  }
  int tls_hellos() {
    std::lock_guard lock(m_);
    return tls_hellos_;
  }
  std::vector<SeenRequest> requests() {
    std::lock_guard lock(m_);
    return requests_;
  }
  // Counts are cumulative over the server's life, so callers pass running totals; for example, the
  // abort test waits for 1 hang-up and then for 2.
  bool wait_requests(size_t n) {
    return eventually(m_, cv_, [&] { return requests_.size() >= n; });
  }
  bool wait_hang_ups(int n) {
    return eventually(m_, cv_, [&] { return hang_ups_ >= n; });
  }
  bool wait_connections(int n) {
    return eventually(m_, cv_, [&] { return connections_ >= n; });
  }
  // Handlers call this once they have seen the client close, or once their own send loop has
  // returned.
  void note_hang_up() {
    std::lock_guard lock(m_);
    ++hang_ups_;
    cv_.notify_all();
  }

 private:
  // `accept` fails once the destructor shuts the listening socket, which ends the loop.
  void accept_loop() {
    for (;;) {
      int fd = ::accept(listen_fd_, nullptr, nullptr);
      if (fd < 0) return;
      if (stopping_) {
        ::close(fd);
        return;
      }
      // TCP_NODELAY makes each small `send` leave at once instead of waiting behind earlier
      // unacknowledged data. The streaming tests write pieces such as "ti" separately and expect
      // them to arrive as separate reads.
      int one = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      std::lock_guard lock(m_);
      // Every accepted socket counts, including raw and TLS-hello connections that never yield a
      // request.
      ++connections_;
      cv_.notify_all();
      fds_.push_back(fd);
      workers_.emplace_back([this, fd] { serve(fd); });
    }
  }

  // In `raw` mode the worker reads once, shuts down and records nothing, so the only trace of a
  // visit is `connections_`. Otherwise it reads until the blank line that ends the head.
  void serve(int fd) {
    std::string data;
    char buf[4096];
    if (raw_) {
      (void)::recv(fd, buf, sizeof buf, 0);
      ::shutdown(fd, SHUT_RDWR);
      return;
    }
    size_t head_end;
    while ((head_end = data.find("\r\n\r\n")) == std::string::npos) {
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      // A client that closes before finishing its head leaves no `SeenRequest` behind.
      if (n <= 0) return;  // hung up
      data.append(buf, static_cast<size_t>(n));
      // The test looks at the first byte received after each read, so a TLS client is recognised
      // before its hello would ever be searched for CRLFCRLF.
      if (data[0] == 0x16) {  // a TLS hello: this server speaks plain HTTP only
        {
          std::lock_guard lock(m_);
          ++tls_hellos_;
          cv_.notify_all();
        }
        ::shutdown(fd, SHUT_RDWR);
        return;
      }
    }
    Conn conn(fd);
    // `rest` already holds any body bytes that arrived in the same reads as the head.
    std::string head = data.substr(0, head_end);
    std::string rest = data.substr(head_end + 4);
    size_t line_end = head.find("\r\n");
    std::string first = head.substr(0, line_end);
    conn.req.method = first.substr(0, first.find(' '));
    // The target runs from the first space to the last. For "POST /m HTTP/1.1" the spaces are at 4
    // and 7, giving `substr(5, 2)`, which is "/m".
    conn.req.target = first.substr(first.find(' ') + 1, first.rfind(' ') - first.find(' ') - 1);
    // `pos` always points at the CRLF before the next header line. When the head has no header
    // lines, `line_end` is npos and the loop does not run.
    size_t pos = line_end;
    while (pos != std::string::npos && pos < head.size()) {
      size_t next = head.find("\r\n", pos + 2);
      std::string line = head.substr(pos + 2, next == std::string::npos ? std::string::npos : next - pos - 2);
      conn.req.header_lines.push_back(line);
      // A line without a colon becomes a header whose name is the whole line and whose value is
      // empty. Only leading spaces are stripped from values, so trailing text, such as the tab
      // case's, is kept.
      size_t colon = line.find(':');
      std::string name = line.substr(0, colon);
      for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      std::string value = colon == std::string::npos ? "" : line.substr(colon + 1);
      while (!value.empty() && value.front() == ' ') value.erase(0, 1);
      conn.req.headers[name] = value;
      pos = next;
    }
    // The body length comes only from Content-Length; with no such header the body is whatever
    // followed the head. If the client closes early, the shorter body is still recorded.
    size_t want = conn.req.headers.count("content-length") ? std::stoul(conn.req.headers["content-length"]) : 0;
    while (rest.size() < want) {
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      rest.append(buf, static_cast<size_t>(n));
    }
    conn.req.body = rest;
    {
      // The request is published before the handler runs. A test that waits for it therefore knows
      // the head and body reached the server, even while the handler is still holding back its
      // answer.
      std::lock_guard lock(m_);
      requests_.push_back(conn.req);
      cv_.notify_all();
    }
    // After the handler returns, SHUT_WR sends FIN. That FIN is what ends bodies opened with
    // `open_body`, which carry no length. The descriptor itself stays open until the destructor.
    handler_(conn);
    ::shutdown(fd, SHUT_WR);
  }

  Handler handler_;
  // Fixed at construction and read without the lock.
  bool raw_ = false;
  int listen_fd_ = -1;
  int port_ = 0;
  // Atomic because the destructor writes it while the acceptor thread reads it.
  std::atomic<bool> stopping_{false};
  std::thread acceptor_;
  std::mutex m_;
  std::condition_variable cv_;
  std::vector<std::thread> workers_;
  // Holds every accepted descriptor, in step with `workers_`; they are closed only in the
  // destructor.
  std::vector<int> fds_;
  std::vector<SeenRequest> requests_;
  int connections_ = 0;
  int hang_ups_ = 0;
  int tls_hellos_ = 0;
};

// Collects "net:event" payloads in order.
class Recorder {
 public:
  // This sink supplies only the event callback. Every event must be named "net:event", and
  // payloads are kept in the order the relay delivered them.
  orvix::net::EventSink sink() {
    return {[this](const std::string& name, json payload) {
      std::lock_guard lock(m_);
      EXPECT_EQ(name, "net:event");
      events_.push_back(std::move(payload));
      cv_.notify_all();
    }};
  }
  std::vector<json> events() {
    std::lock_guard lock(m_);
    return events_;
  }
  // The match is against a single event's text, not the concatenation. Waiting for "ti" therefore
  // requires the relay to have emitted exactly "ti" as one event.
  bool wait_text(const std::string& text) {
    return eventually(m_, cv_, [&] {
      for (const auto& e : events_)
        if (e.contains("text") && e["text"] == text) return true;
      return false;
    });
  }
  // Becomes true as soon as any recorded event carries a status.
  bool wait_status() {
    return eventually(m_, cv_, [&] {
      for (const auto& e : events_)
        if (e.contains("status")) return true;
      return false;
    });
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  std::vector<json> events_;
};

// Writes one compact JSON line per event, so an entire event sequence can be compared as a single
// string that depends on the key order `dump` produces.
std::string dump_all(const std::vector<json>& events) {
  std::string out;
  for (const auto& e : events) out += e.dump() + "\n";
  return out;
}

// Leaving `id` empty gives a stream that only the empty id can abort, as the abort test shows.
Req make_req(std::string url, std::optional<std::string> id = std::nullopt) {
  Req r;
  r.id = std::move(id);
  r.url = std::move(url);
  return r;
}

class NetRelay : public ::testing::Test {
 protected:
  // Each call builds fresh state whose only allowed origin is this server's. The `EXPECT` fails
  // the test, but the state is still returned.
  std::unique_ptr<State> state_for(const Server& server, orvix::net::Timeouts t = {}) {
    auto s = orvix::net::new_net_state(t);
    auto reply = orvix::net::net_origins(*s, {server.origin()});
    EXPECT_EQ(reply["ok"], true);
    return s;
  }
  // Starts net_stream as the dispatcher does; the future holds its reply.
  std::future<json> stream(State& state, const Req& req, Recorder& rec) {
    // The promise is held through a `shared_ptr` because `std::function` needs a copyable
    // callable, and a promise is move-only. A second `set_value` would throw, so the completion
    // callback must run once.
    auto promise = std::make_shared<std::promise<json>>();
    auto future = promise->get_future();
    orvix::net::net_stream_async(state, req, rec.sink(), [promise](json r) { promise->set_value(std::move(r)); });
    return future;
  }
};

// ---- pure parts -------------------------------------------------------------

TEST(NetUtf8, SplitKeepsUnfinishedCharactersBack) {
  // `buffer` goes in; `text` is what the split returns; `left` is what must stay in the buffer for
  // the next chunk.
  struct Case {
    std::string buffer;
    bool final;
    std::string text, left;
  };
  const std::string e = "\xE1\xBA\xBF";  // "ế"
  const std::string fffd = "\xEF\xBF\xBD";
  // Incomplete trailing characters are held back unless `final` is set; with `final`, the held
  // tail becomes one U+FFFD. Bytes that cannot begin or continue any valid character are replaced
  // at once, one U+FFFD each, even when not final (the \xFF, \xC0\x80 and \xED\xA0 rows). A lead
  // byte interrupted by "x" is replaced, while a later lead byte at the end is still held.
  const Case cases[] = {
      {"abc", false, "abc", ""},
      {"a" + e.substr(0, 1), false, "a", e.substr(0, 1)},
      {"a" + e.substr(0, 2), false, "a", e.substr(0, 2)},
      {e + "b", false, e + "b", ""},
      {"\xF0\x9F\x98", false, "", "\xF0\x9F\x98"},
      {"a" + e.substr(0, 2), true, "a" + fffd, ""},
      {"a\xFF" "bc", false, "a" + fffd + "bc", ""},
      {"a\xFF" + e.substr(0, 2), false, "a" + fffd, e.substr(0, 2)},
      {e.substr(0, 1) + "x" + e.substr(0, 1), false, fffd + "x", e.substr(0, 1)},
      {"\xF0\x9F\x98\x80\xF0", false, "\xF0\x9F\x98\x80", "\xF0"},
      {"\xED\xA0", false, fffd + fffd, ""},
      {"a\xFF" "bc", true, "a" + fffd + "bc", ""},
      {"\xC0\x80x", true, fffd + fffd + "x", ""},
      {"\xED\xA0\x80", true, fffd + fffd + fffd, ""},
      {"", true, "", ""},
  };
  // The split edits the buffer in place. The dump in the message shows the expected text with
  // escapes, which makes mismatches readable.
  for (const auto& c : cases) {
    std::string buffer = c.buffer;
    EXPECT_EQ(orvix::text::split_complete_utf8(buffer, c.final), c.text) << json(c.text).dump();
    EXPECT_EQ(buffer, c.left);
  }
}

// `redirect_policy` returns nullopt to follow, or otherwise a refusal. Apart from the chain-length
// text, a refusal names the target host, or "?" when there is none, as for `data:`.
TEST(NetRedirectPolicy, Table) {
  auto u = [](const char* s) { return *orvix::url::parse(s); };
  auto chain = [&](std::initializer_list<const char*> urls) {
    std::vector<orvix::url::Url> v;
    for (auto s : urls) v.push_back(u(s));
    return v;
  };
  const std::set<std::string> allowed_set = {"https://a.com", "https://localhost", "https://localhost:8443",
                                             "https://[::1]:2"};
  auto allowed = [&](const std::string& origin) { return allowed_set.count(origin) > 0; };
  auto policy = [&](const char* next, const std::vector<orvix::url::Url>& previous) {
    return orvix::net::redirect_policy(u(next), previous, allowed);
  };
  struct Case {
    const char* next;
    const char* prev;
    std::optional<std::string> refusal;
  };
  const Case cases[] = {
      {"https://a.com/x", "https://a.com/", std::nullopt},
      {"https://a.com:443/x", "https://a.com/", std::nullopt},
      {"https://b.com/x", "https://b.com/", std::nullopt},  // same origin needs no allowed entry
      // http -> https: same host and port, or default to default, to an allowed origin.
      {"https://localhost/", "http://localhost/", std::nullopt},
      {"https://localhost:8443/", "http://localhost:8443/", std::nullopt},
      {"https://localhost/", "http://localhost:8080/", "Máy chủ chuyển hướng tới localhost."},
      {"https://localhost:8443/", "http://localhost/", "Máy chủ chuyển hướng tới localhost."},
      {"https://localhost:443/", "http://localhost:443/", "Máy chủ chuyển hướng tới localhost."},
      {"https://[::1]:2/", "http://[::1]:2/", std::nullopt},
      {"https://127.0.0.1/", "http://127.0.0.1/", "Máy chủ chuyển hướng tới 127.0.0.1."},  // not allowed
      {"http://a.com/", "https://a.com/", "Máy chủ chuyển hướng tới a.com."},
      {"https://a.com:444/", "https://a.com/", "Máy chủ chuyển hướng tới a.com."},
      {"https://b.com/", "https://a.com/", "Máy chủ chuyển hướng tới b.com."},
      {"http://[::1]:1/", "http://[::1]:2/", "Máy chủ chuyển hướng tới [::1]."},
      {"data:text/plain,x", "https://a.com/", "Máy chủ chuyển hướng tới ?."},
  };
  // Each case has a chain of one previous URL.
  for (const auto& c : cases) EXPECT_EQ(policy(c.next, chain({c.prev})), c.refusal) << c.prev << " -> " << c.next;
  // Five earlier hops still allow a sixth request, but six earlier hops refuse even a same-origin
  // seventh. The b.com check shows that the count is tested before the origin, because its refusal
  // is the count message rather than the host message.
  const auto five = chain({"https://a.com/0", "https://a.com/1", "https://a.com/2", "https://a.com/3", "https://a.com/4"});
  EXPECT_EQ(policy("https://a.com/5", five), std::nullopt);
  auto six = five;
  six.push_back(u("https://a.com/5"));
  EXPECT_EQ(policy("https://a.com/6", six), "Quá nhiều lần chuyển hướng.");
  EXPECT_EQ(policy("https://b.com/6", six), "Quá nhiều lần chuyển hướng.");
}

// Drives `state->client` directly, with a policy that follows anything, so only the engine's own
// header stripping decides what crosses to another origin.
TEST_F(NetRelay, HeadersThatMayCarryAKeyNeverFollowARedirectToAnotherOrigin) {
  int own_port = 0;
  Server server([&](Conn& c) {
    if (c.req.target == "/same") c.respond(302, "", "Location: /end\r\n");
    else if (c.req.target == "/other") c.respond(302, "", "Location: http://localhost:" + std::to_string(own_port) + "/end\r\n");
    else c.respond(200, "end");
  });
  // The handler reads `own_port` by reference, and it runs only after requests arrive, by which
  // time the port has been stored.
  own_port = server.port();
  auto state = state_for(server);
  const orvix::net::HeaderFields sent = {{"Authorization", "Bearer sk"}, {"x-api-key", "sk"}, {"X-Goog-Api-Key", "k"},
                                         {"Cookie", "a=b"},  {"X-Auth-Token", "t"}, {"Content-Type", "application/json"},
                                         {"Accept", "text/event-stream"}, {"anthropic-version", "2023-06-01"}};
  // Through the engine with a policy that follows anything: the rule under
  // test is the engine's own, whatever policy a transfer has.
  auto follow = [&](const std::string& path) {
    orvix::net::HttpRequest req;
    req.get = true;
    req.url = *orvix::url::parse(server.url(path));
    req.headers = sent;
    req.redirect = [](const orvix::url::Url&, const std::vector<orvix::url::Url>&) { return std::optional<std::string>(); };
    auto done = std::make_shared<std::promise<void>>();
    orvix::net::Handlers h;
    h.on_body = [](std::string_view) { return true; };
    h.on_done = [done](const orvix::net::Outcome&) { done->set_value(); };
    state->client.start(std::move(req), {}, std::move(h));
    // Waiting for `on_done` makes `requests().back()` the last hop, the request for /end.
    done->get_future().wait();
    return server.requests().back().headers;
  };
  auto same = follow("/same");
  // Across a same-origin hop, all eight headers arrive, compared by lower-cased name to match how
  // `serve` stores them.
  for (const auto& [name, value] : sent) {
    std::string lower = name;
    for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    EXPECT_EQ(same.count(lower), 1u) << name;
  }
  auto other = follow("/other");
  // The dropped set is exactly these five credential-bearing names; the content, accept and
  // version headers pass unchanged.
  for (const char* gone : {"authorization", "x-api-key", "x-goog-api-key", "cookie", "x-auth-token"})
    EXPECT_EQ(other.count(gone), 0u) << gone;
  for (const char* kept : {"content-type", "accept", "anthropic-version"}) EXPECT_EQ(other.count(kept), 1u) << kept;
  EXPECT_EQ(server.requests().back().target, "/end");
}

// libcurl costs the first window 13-20 ms to load, so it opens with the first
// transfer. In a process of its own: other tests here have opened it.
TEST_F(NetRelay, LibcurlOpensWithTheFirstTransferNotBefore) {
  // The "threadsafe" style runs the child as a fresh execution of the test binary, so libcurl is
  // not already mapped from earlier tests.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto loaded = [] {
    // With RTLD_NOLOAD, `dlopen` only reports whether the library is already loaded and never
    // loads it; the `dlclose` drops the reference the check took.
    void* library = dlopen("libcurl.so.4", RTLD_NOW | RTLD_NOLOAD);
    if (library) dlclose(library);
    return library != nullptr;
  };
  // Exit codes in the child: 1 means creating state and allowing an origin already loaded libcurl;
  // 2 means the transfer failed; 3 means it still was not loaded afterwards. `_Exit` skips
  // destructors, so the server's joins never run in the child.
  EXPECT_EXIT(
      {
        Server server([](Conn& c) { c.respond(200, "ok"); });
        auto state = state_for(server);
        if (loaded()) std::_Exit(1);
        orvix::net::HttpRequest req;
        req.get = true;
        req.url = *orvix::url::parse(server.url("/"));
        auto done = std::make_shared<std::promise<orvix::net::Outcome::Kind>>();
        orvix::net::Handlers h;
        h.on_body = [](std::string_view) { return true; };
        h.on_done = [done](const orvix::net::Outcome& o) { done->set_value(o.kind); };
        state->client.start(std::move(req), {}, std::move(h));
        if (done->get_future().get() != orvix::net::Outcome::Kind::Complete) std::_Exit(2);
        std::_Exit(loaded() ? 0 : 3);
      },
      ::testing::ExitedWithCode(0), "");
}

// ---- net_request --------------------------------------------------------------

TEST_F(NetRelay, RequestAnswersEveryStatusWithTheBodyDecoded) {
  // Every target not named here falls to the 401 branch, including the odd target in the last
  // case.
  Server server([](Conn& c) {
    if (c.req.target == "/html500") c.respond(500, "<html><body>Lỗi</body></html>", "Content-Type: text/html\r\n");
    else if (c.req.target == "/bad-utf8") c.respond(200, "a\xFF" "b\xE1\xBA");
    else if (c.req.target == "/empty") c.respond(404, "");
    else c.respond(401, R"({"error":"no key"})");
  });
  auto state = state_for(server);
  struct Case {
    const char* path;
    int status;
    std::string body;
  };
  // Invalid bytes become U+FFFD, and so does the incomplete character at the very end, because a
  // finished body counts as final.
  const Case cases[] = {
      {"/html500", 500, "<html><body>Lỗi</body></html>"},
      {"/bad-utf8", 200, "a\xEF\xBF\xBD" "b\xEF\xBF\xBD"},
      {"/empty", 404, ""},
      {"/v1/mo|d^e%zzls?x={1}|\x27\"`", 401, R"({"error":"no key"})"},
  };
  for (const auto& c : cases) {
    auto r = orvix::test::net_request(*state, make_req(server.url(c.path)));
    ASSERT_TRUE(r.ok()) << c.path << ": " << r.error();
    EXPECT_EQ(r->dump(), json({{"status", c.status}, {"body", c.body}}).dump()) << c.path;
  }
  // Sent as the URL parser serialised it; libcurl changes nothing.
  EXPECT_EQ(server.requests().back().target, "/v1/mo|d^e%zzls?x={1}|%27%22`");
}

TEST_F(NetRelay, MethodHeadersAndBodyFollowTheRequestRecord) {
  Server server([](Conn& c) { c.respond(200, "ok"); });
  auto state = state_for(server);
  struct Case {
    std::optional<std::string> method;
    std::optional<std::string> body;
    const char* sent_method;
    const char* sent_body;
  };
  // Only an exact "GET" is sent as GET, and it drops the body. Any other value, including "get",
  // "DELETE" or no method at all, is sent as POST with the body, or with an empty body when there
  // is none.
  const Case cases[] = {
      {"GET", "ignored", "GET", ""},  {"get", "x", "POST", "x"},       {"DELETE", std::nullopt, "POST", ""},
      {std::nullopt, std::nullopt, "POST", ""}, {std::nullopt, "{\"a\":\"ế\"}", "POST", "{\"a\":\"ế\"}"},
  };
  for (const auto& c : cases) {
    Req r = make_req(server.url("/m"));
    r.method = c.method;
    r.body = c.body;
    ASSERT_TRUE(orvix::test::net_request(*state, r).ok());
    const auto seen = server.requests().back();
    EXPECT_EQ(seen.method, c.sent_method);
    EXPECT_EQ(seen.body, c.sent_body);
    // A POST always carries a Content-Length equal to the bytes sent, even when that is zero; a
    // GET carries none.
    if (seen.method == "POST") EXPECT_EQ(seen.headers.at("content-length"), std::to_string(seen.body.size()));
    else EXPECT_EQ(seen.headers.count("content-length"), 0u);
    // The relay adds nothing of its own.
    EXPECT_EQ(seen.headers.count("content-type"), 0u);
    EXPECT_EQ(seen.headers.count("user-agent"), 0u);
    EXPECT_EQ(seen.headers.count("expect"), 0u);
  }

  // JSON header values become text: a bool becomes "true", a number becomes "5", an array becomes
  // its compact JSON, an empty string stays an empty header, and null leaves the header out.
  Req r = make_req(server.url("/h"));
  r.headers = json::parse(R"({"Authorization":"Bearer k","X-Flag":true,"X-Num":5,"X-Null":null,
                              "X-List":["a",1],"X-Empty":"","Content-Type":"application/json"})");
  r.body = "{}";
  ASSERT_TRUE(orvix::test::net_request(*state, r).ok());
  const auto h = server.requests().back().headers;
  EXPECT_EQ(h.at("authorization"), "Bearer k");
  EXPECT_EQ(h.at("x-flag"), "true");
  EXPECT_EQ(h.at("x-num"), "5");
  EXPECT_EQ(h.count("x-null"), 0u);
  EXPECT_EQ(h.at("x-list"), R"(["a",1])");
  EXPECT_EQ(h.at("x-empty"), "");
  EXPECT_EQ(h.at("content-type"), "application/json");
}

TEST_F(NetRelay, BadHeadersAreRefusedAndNothingIsSent) {
  Server server([](Conn& c) { c.respond(200, "ok"); });
  auto state = state_for(server);
  // Each case is a header name with a space, an empty name, a colon or non-ASCII characters, or a
  // value with CR, LF or NUL.
  const char* bad[] = {
      R"({"Bad Name":"x"})",   R"({"":"x"})",           R"({"X:Y":"x"})",        R"({"X-Ế":"x"})",
      R"({"X-A":"a\r\nX-Injected: 1"})", R"({"X-A":"a\nb"})", R"({"X-A":"a\rb"})", R"({"X-A":"a\u0000b"})",
  };
  for (const char* headers : bad) {
    Req r = make_req(server.url("/x"));
    r.headers = json::parse(headers);
    auto reply = orvix::test::net_request(*state, r);
    EXPECT_FALSE(reply.ok()) << headers;
    Recorder rec;
    r.id = "h";
    // The stream path refuses the same headers. It reports a non-aborted failure and emits only
    // the end event, with no status.
    auto result = stream(*state, r, rec).get();
    EXPECT_EQ(result["ok"], false);
    EXPECT_EQ(result["aborted"], false);
    EXPECT_EQ(dump_all(rec.events()), "{\"id\":\"h\",\"end\":true}\n");
  }
  // No connection was ever opened, so each refusal happened before any network work.
  EXPECT_EQ(server.connections(), 0);
}

TEST_F(NetRelay, HeadersThatFrameTheMessageOrHoldControlsAreRefused) {
  // Content-Length 0 with a second request in the body would otherwise make
  // a reused connection answer the next request with the smuggled one.
  Server server([](Conn& c) { c.respond(200, "ok"); });
  auto state = state_for(server);
  struct Case {
    json headers;
    std::optional<std::string> error;
  };
  const std::string name_error = "invalid HTTP header name";
  // Only whole names are refused, matched without regard to case (see "content-length" with a
  // number value). "Contents-Length", "X-Hosted" and "Proxied" pass, so this is not a substring
  // match.
  const Case cases[] = {
      {{{"Content-Length", "0"}}, name_error},
      {{{"content-length", 5}}, name_error},
      {{{"Host", "other.example"}}, name_error},
      {{{"Transfer-Encoding", "chunked"}}, name_error},
      {{{"Connection", "keep-alive"}}, name_error},
      {{{"Upgrade", "websocket"}}, name_error},
      {{{"Expect", "100-continue"}}, name_error},
      {{{"TE", "trailers"}}, name_error},
      {{{"Trailer", "X"}}, name_error},
      {{{"Keep-Alive", "timeout=5"}}, name_error},
      {{{"Proxy-Authorization", "Basic x"}}, name_error},
      {{{"proxy-connection", "close"}}, name_error},
      {{{"X-A", "a\x01" "b"}}, "invalid HTTP header value for X-A"},
      {{{"X-A", "a\x7f"}}, "invalid HTTP header value for X-A"},
      {{{"X-A", "a\x1b[0m"}}, "invalid HTTP header value for X-A"},
      {{{"X-A", "tab\tinside and tiếng Việt"}}, std::nullopt},
      {{{"Contents-Length", "0"}, {"X-Hosted", "1"}, {"Proxied", "1"}}, std::nullopt},
  };
  for (const auto& c : cases) {
    Req r = make_req(server.url("/x"));
    r.headers = c.headers;
    auto reply = orvix::test::net_request(*state, r);
    if (c.error) {
      ASSERT_FALSE(reply.ok()) << c.headers.dump();
      EXPECT_EQ(reply.error(), *c.error) << c.headers.dump();
    } else {
      EXPECT_TRUE(reply.ok()) << c.headers.dump() << ": " << reply.error();
    }
  }
  EXPECT_EQ(server.requests().size(), 2u);  // only the two allowed ones were sent
  // Index 0 is the tab case, the first allowed one; the value arrives byte for byte.
  EXPECT_EQ(server.requests()[0].headers.at("x-a"), "tab\tinside and tiếng Việt");
}

TEST_F(NetRelay, AResponseBodyPastTheLimitFailsWithoutGrowing) {
  const std::string mb(1'000'000, 'x');
  // /big sends up to 1000 pieces of 1 MB with no length. The handler reaches `note_hang_up` only
  // after its send loop returns.
  Server server([&](Conn& c) {
    if (c.req.target == "/exact") {
      c.respond(200, std::string(orvix::net::kMaxResponseBytes, 'y'));
      return;
    }
    c.open_body(200);  // no length: the server would go on and on
    for (int i = 0; i < 1000; ++i) c.send(mb);
    server.note_hang_up();
  });
  auto state = state_for(server);
  auto over = orvix::test::net_request(*state, make_req(server.url("/big")));
  ASSERT_FALSE(over.ok());
  EXPECT_EQ(over.error(), "Phản hồi của máy chủ quá lớn (tối đa 32 MB).");
  EXPECT_TRUE(server.wait_hang_ups(1));  // the client hung up long before 1 GB
  // A body of exactly `kMaxResponseBytes` succeeds, so the limit itself is allowed and only bytes
  // beyond it fail.
  auto exact = orvix::test::net_request(*state, make_req(server.url("/exact")));
  ASSERT_TRUE(exact.ok()) << exact.error();
  EXPECT_EQ((*exact)["body"].get_ref<const std::string&>().size(), orvix::net::kMaxResponseBytes);
}

TEST_F(NetRelay, RedirectsFollowTheRule) {
  std::unique_ptr<Server> tls_peer;  // a plain server standing where https would be
  // A raw server on its own port. Any connection to it shows up in `connections()` and is never
  // answered.
  tls_peer = std::make_unique<Server>([](Conn&) {}, true);
  const int peer_port = tls_peer->port();
  int own_port = 0;
  Server server([&](Conn& c) {
    const std::string& t = c.req.target;
    if (t.rfind("/r/", 0) == 0) {
      // "/r/n" answers n successive 302s before the final "done METHOD BODY", so "/r/5" makes five
      // hops.
      int n = std::stoi(t.substr(3));
      if (n == 0) c.respond(200, "done " + c.req.method + " " + c.req.body);
      else c.respond(302, "", "Location: /r/" + std::to_string(n - 1) + "\r\n");
    } else if (t == "/abs") {
      c.respond(301, "", "Location: http://127.0.0.1:" + std::to_string(own_port) + "/r/0\r\n");
    } else if (t == "/other-host") {
      c.respond(302, "", "Location: http://localhost:" + std::to_string(own_port) + "/r/0\r\n");
    } else if (t == "/other-port") {
      c.respond(307, "", "Location: http://127.0.0.1:" + std::to_string(peer_port) + "/\r\n");
    } else if (t == "/upgrade") {
      c.respond(301, "", "Location: https://127.0.0.1:" + std::to_string(own_port) + "/\r\n");
    } else if (t == "/upgrade-other-port") {
      c.respond(301, "", "Location: https://127.0.0.1:" + std::to_string(peer_port) + "/\r\n");
    } else if (t == "/see-other") {
      c.respond(303, "<p>moved</p>", "Location: /r/0\r\n");
    } else if (t == "/temporary") {
      c.respond(307, "", "Location: /r/0\r\n");
    } else if (t == "/no-location") {
      c.respond(302, "stay");
    }
  });
  own_port = server.port();
  auto state = state_for(server);
  auto get = [&](const std::string& path, std::optional<std::string> body = std::nullopt) {
    Req r = make_req(server.url(path));
    r.body = std::move(body);
    return orvix::test::net_request(*state, r);
  };

  // `get` without a method sends POST. After the 302s it arrives as GET with no body, hence "done
  // GET " with a trailing space.
  auto five = get("/r/5");
  ASSERT_TRUE(five.ok()) << five.error();
  EXPECT_EQ((*five)["body"], "done GET ");  // a 302 after a POST continues as GET
  EXPECT_EQ(get("/r/6").error(), "Quá nhiều lần chuyển hướng.");
  EXPECT_EQ((*get("/abs"))["status"], 200);
  EXPECT_EQ(get("/other-host").error(), "Máy chủ chuyển hướng tới localhost.");
  EXPECT_EQ(get("/other-port").error(), "Máy chủ chuyển hướng tới 127.0.0.1.");
  // A 303 also turns the POST into a GET, while a 307 keeps both the method and the body.
  EXPECT_EQ((*get("/see-other", "x"))["body"], "done GET ");
  EXPECT_EQ((*get("/temporary", "keep"))["body"], "done POST keep");
  // A 3xx without Location is returned as an ordinary answer.
  EXPECT_EQ(get("/no-location")->dump(), R"({"status":302,"body":"stay"})");

  // http -> https on the same host and port is followed only to an allowed
  // origin; then the TLS hello reaches the same server, whose handshake fails.
  EXPECT_EQ(get("/upgrade").error(), "Máy chủ chuyển hướng tới 127.0.0.1.");
  EXPECT_EQ(get("/upgrade-other-port").error(), "Máy chủ chuyển hướng tới 127.0.0.1.");
  // Neither refusal opened a connection or sent a hello to either server.
  EXPECT_EQ(server.tls_hellos() + tls_peer->connections(), 0);
  const std::string https_origin = "https://127.0.0.1:" + std::to_string(own_port);
  // After this, the https origin on the same port is allowed, so the upgrade is followed. The TLS
  // hello reaches the plain server, and the failure is a handshake error rather than a redirect
  // refusal.
  ASSERT_EQ(orvix::net::net_origins(*state, {server.origin(), https_origin})["ok"], true);
  auto upgraded = get("/upgrade");
  EXPECT_FALSE(upgraded.ok());
  EXPECT_EQ(upgraded.error().find("chuyển hướng"), std::string::npos) << upgraded.error();
  EXPECT_EQ(server.tls_hellos(), 1);
  // Allowing the same-port https origin does not make a different port acceptable.
  EXPECT_EQ(get("/upgrade-other-port").error(), "Máy chủ chuyển hướng tới 127.0.0.1.");
  EXPECT_EQ(tls_peer->connections(), 0);

  // A stream reports only the final status.
  Recorder rec;
  // Two hops with the method forced to GET. The events hold one status, the final 200, then the
  // text, then the end.
  Req r = make_req(server.url("/r/2"), "s");
  r.method = "GET";
  auto result = stream(*state, r, rec).get();
  EXPECT_EQ(result.dump(), R"({"ok":true})");
  EXPECT_EQ(dump_all(rec.events()),
            "{\"id\":\"s\",\"status\":200}\n{\"id\":\"s\",\"text\":\"done GET \"}\n{\"id\":\"s\",\"end\":true}\n");
}

TEST_F(NetRelay, ALocationIsReadAsABrowserReadsIt) {
  int own_port = 0;
  // The lambda reads `own_port` only when called, which happens after the server has stored it.
  const auto own = [&] { return "127.0.0.1:" + std::to_string(own_port); };
  // Each Location against http://127.0.0.1:PORT/go/<case>/b/c?q=1, and the target it leads to.
  const std::vector<std::pair<std::function<std::string()>, std::string>> cases = {
      {[] { return "http:x"; }, "/go/0/b/x"},
      {[&] { return "\\\\" + own() + "\\y"; }, "/y"},
      {[] { return "..\\d?e"; }, "/go/2/d?e"},
      {[] { return "?z"; }, "/go/3/b/c?z"},
      {[] { return "d/./e/../f"; }, "/go/4/b/d/f"},
      {[] { return "/sp ace#frag"; }, "/sp%20ace"},
      {[&] { return "//" + own() + "/x/%2e%2E/y"; }, "/y"},
  };
  // A redirected request, whose target no longer matches a case, is answered with its own target
  // as the body, so the body shows where the Location led.
  Server server([&](Conn& c) {
    const std::string& t = c.req.target;
    for (std::size_t i = 0; i < cases.size(); ++i)
      if (t == "/go/" + std::to_string(i) + "/b/c?q=1") return c.respond(302, "", "Location: " + cases[i].first() + "\r\n");
    c.respond(200, t);
  });
  own_port = server.port();
  auto state = state_for(server);
  // From the cases: "http:x" with the same scheme resolves as the relative path "x"; backslashes
  // act as slashes; "?z" replaces only the query; dot segments, including the encoded "%2e%2E",
  // are removed; the space is encoded; and the fragment is never sent.
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].first());
    Req r = make_req(server.url("/go/" + std::to_string(i) + "/b/c?q=1"));
    r.method = "GET";
    auto answer = orvix::test::net_request(*state, r);
    ASSERT_TRUE(answer.ok()) << answer.error();
    EXPECT_EQ(answer->dump(), json({{"status", 200}, {"body", cases[i].second}}).dump());
  }
}

TEST_F(NetRelay, RequestTimeLimitCoversTheBody) {
  Server server([&](Conn& c) {
    // The head and "partial" arrive at once, so the 300 ms limit can only trip while the body is
    // still open.
    c.open_body(200);
    c.send("partial");
    c.wait_for_hang_up();
  });
  orvix::net::Timeouts t;
  t.request = 300ms;
  auto state = state_for(server, t);
  auto r = orvix::test::net_request(*state, make_req(server.url("/slow")));
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().find("timed out"), std::string::npos) << r.error();
}

// ---- net_stream ----------------------------------------------------------------

TEST_F(NetRelay, StreamEventsComeInOrderForEveryStatus) {
  Server server([](Conn& c) {
    if (c.req.target == "/empty") {
      c.respond(200, "");
    } else if (c.req.target == "/401") {
      c.respond(401, R"({"error":{"message":"bad key"}})");
    } else if (c.req.target == "/trailer") {
      c.send("HTTP/1.1 200 X\r\nTransfer-Encoding: chunked\r\nTrailer: X-T\r\nConnection: close\r\n\r\n");
      c.send("3\r\nabc\r\n");
      c.send("0\r\nX-T: 1\r\n\r\n");
    } else {
      c.open_body(200);
      c.send("data: a\n\n");
      c.send("data: b\n\n");
    }
  });
  auto state = state_for(server);
  struct Case {
    const char* path;
    int status;
    std::string text;
  };
  // The trailer case uses chunked encoding with a trailer. Only the chunk data becomes text, and a
  // 401 streams like any other status, with ok true.
  const Case cases[] = {{"/sse", 200, "data: a\n\ndata: b\n\n"},
                        {"/empty", 200, ""},
                        {"/trailer", 200, "abc"},
                        {"/401", 401, R"({"error":{"message":"bad key"}})"}};
  for (const auto& c : cases) {
    Recorder rec;
    auto result = stream(*state, make_req(server.url(c.path), "req-1"), rec).get();
    EXPECT_EQ(result.dump(), R"({"ok":true})");
    const auto events = rec.events();
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events.front().dump(), json({{"id", "req-1"}, {"status", c.status}}).dump());
    EXPECT_EQ(events.back().dump(), R"({"id":"req-1","end":true})");
    std::string text;
    // Every event between the status and the end holds exactly an id and a non-empty text.
    for (size_t i = 1; i + 1 < events.size(); ++i) {
      ASSERT_EQ(events[i].size(), 2u);
      ASSERT_FALSE(events[i]["text"].get<std::string>().empty());
      text += events[i]["text"].get<std::string>();
    }
    EXPECT_EQ(text, c.text) << c.path;
  }
  // No finished stream is left registered.
  EXPECT_TRUE(state->in_flight.with([](auto& m) { return m.empty(); }));
}

TEST_F(NetRelay, StreamToAnOriginNotAllowedOnlyEnds) {
  Server server([](Conn& c) { c.respond(200, "x"); });
  // The state has no allowed origins, so the request is refused before any connection, and only
  // the end event is emitted.
  auto state = orvix::net::new_net_state();
  Recorder rec;
  auto result = stream(*state, make_req(server.url("/"), "r"), rec).get();
  EXPECT_EQ(result.dump(), R"({"ok":false,"aborted":false,"error":"Địa chỉ máy chủ không hợp lệ."})");
  EXPECT_EQ(dump_all(rec.events()), "{\"id\":\"r\",\"end\":true}\n");
  EXPECT_EQ(server.connections(), 0);
}

TEST_F(NetRelay, StreamKeepsCharactersWholeAcrossWrites) {
  const std::string e = "\xE1\xBA\xBF";  // "ế"
  std::mutex m;
  std::condition_variable cv;
  bool first_seen = false;
  Server server([&](Conn& c) {
    c.open_body(200);
    if (c.req.target == "/split") {
      c.send("ti" + e.substr(0, 1));
      // The rest of the character is held back until the test has seen the "ti" event. That proves
      // the first lead byte was kept out of "ti" rather than emitted or replaced.
      eventually(m, cv, [&] { return first_seen; });
      c.send(e.substr(1) + "ng");
    } else {
      // The body closes in the middle of a character, so the final split turns the tail into one
      // U+FFFD.
      c.send("cut" + e.substr(0, 2));  // the body ends inside a character
    }
  });
  auto state = state_for(server);

  Recorder rec;
  auto pending = stream(*state, make_req(server.url("/split"), "u"), rec);
  ASSERT_TRUE(rec.wait_text("ti"));
  {
    std::lock_guard lock(m);
    first_seen = true;
  }
  cv.notify_all();
  EXPECT_EQ(pending.get().dump(), R"({"ok":true})");
  EXPECT_EQ(dump_all(rec.events()), "{\"id\":\"u\",\"status\":200}\n{\"id\":\"u\",\"text\":\"ti\"}\n"
                                    "{\"id\":\"u\",\"text\":\"" + e + "ng\"}\n{\"id\":\"u\",\"end\":true}\n");

  Recorder cut;
  EXPECT_EQ(stream(*state, make_req(server.url("/cut"), "c"), cut).get().dump(), R"({"ok":true})");
  std::string text;
  for (const auto& ev : cut.events())
    if (ev.contains("text")) text += ev["text"].get<std::string>();
  EXPECT_EQ(text, "cut\xEF\xBF\xBD");
}

TEST_F(NetRelay, TextAfterAnInvalidByteKeepsFlowing) {
  std::mutex m;
  std::condition_variable cv;
  bool seen = false;
  Server server([&](Conn& c) {
    c.open_body(200);
    c.send("a\xFF" "b");
    eventually(m, cv, [&] { return seen; });  // the stream stays open until the test saw "b"
    c.send("c");
  });
  auto state = state_for(server);
  Recorder rec;
  auto pending = stream(*state, make_req(server.url("/"), "f"), rec);
  EXPECT_TRUE(rec.wait_text("a\uFFFD" "b"));
  {
    std::lock_guard lock(m);
    seen = true;
  }
  cv.notify_all();
  EXPECT_EQ(pending.get().dump(), R"({"ok":true})");
  EXPECT_EQ(dump_all(rec.events()), "{\"id\":\"f\",\"status\":200}\n{\"id\":\"f\",\"text\":\"a\uFFFD" "b\"}\n"
                                    "{\"id\":\"f\",\"text\":\"c\"}\n{\"id\":\"f\",\"end\":true}\n");
}

TEST_F(NetRelay, AStreamWaitsWhileThePageFallsBehind) {
  // Far more than the socket buffers hold: the server can only finish once
  // the client reads again.
  constexpr std::size_t kTotal = 48u << 20;
  // 48 MiB in 64 KiB pieces is 768 sends. The hold starts once at least 1 MiB has arrived.
  constexpr std::size_t kHoldAt = 1u << 20;
  const std::string piece(64 << 10, 'p');
  Server server([&](Conn& c) {
    if (c.req.target == "/small") return c.respond(200, "small");
    c.open_body(200);
    for (std::size_t sent = 0; sent < kTotal; sent += piece.size()) c.send(piece);
  });
  orvix::net::Timeouts t;
  t.stream_idle = 50ms;  // would end a held stream at once if waiting counted as idle
  auto state = state_for(server, t);

  std::mutex m;
  std::condition_variable cv;
  std::size_t received = 0;
  std::size_t events_while_held = 0;
  bool held = false;
  std::function<void()> resume;
  // The second callable receives a resume function. Returning true holds the transfer until that
  // function is called; returning false lets the transfer go on.
  orvix::net::EventSink sink{
      [&](const std::string&, json payload) {
        std::lock_guard lock(m);
        if (held) ++events_while_held;
        if (payload.contains("text")) received += payload["text"].get_ref<const std::string&>().size();
      },
      [&](std::function<void()> r) {
        std::lock_guard lock(m);
        // Holding only when `resume` is empty makes this a single pause.
        if (resume || received < kHoldAt) return false;  // hold once, past the first megabyte
        held = true;
        resume = std::move(r);
        cv.notify_all();
        return true;
      },
  };
  auto promise = std::make_shared<std::promise<json>>();
  auto result = promise->get_future();
  orvix::net::net_stream_async(*state, make_req(server.url("/big"), "bp"), sink,
                               [promise](json r) { promise->set_value(std::move(r)); });
  ASSERT_TRUE(eventually(m, cv, [&] { return held; }));
  // The engine goes on serving others while this transfer waits, longer than its idle limit.
  auto other = orvix::test::net_request(*state, make_req(server.url("/small")));
  ASSERT_TRUE(other.ok()) << other.error();
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(result.wait_for(0s), std::future_status::timeout);
  std::function<void()> go;
  {
    std::lock_guard lock(m);
    // No event reached the sink during the hold.
    EXPECT_EQ(events_while_held, 0u);
    held = false;
    go = resume;
  }
  // `resume` runs after the lock is released, because the sink takes the same mutex `m`.
  go();
  EXPECT_EQ(result.get().dump(), R"({"ok":true})");
  std::lock_guard lock(m);
  // Every byte arrived after resuming, so nothing was dropped by the pause.
  EXPECT_EQ(received, kTotal);
}

TEST_F(NetRelay, AbortStopsAStreamAtEveryStage) {
  // Each handler waits until the client hangs up and then counts it, so the hang-up count shows
  // that the abort closed the connection.
  Server server([&](Conn& c) {
    if (c.req.target == "/body") {
      c.open_body(200);
      c.send("partial");
    }
    c.wait_for_hang_up();
    server.note_hang_up();
  });
  auto state = state_for(server);
  const std::string aborted = R"({"ok":false,"aborted":true,"error":"Đã hủy."})";

  {  // while waiting for the head
    Recorder rec;
    auto pending = stream(*state, make_req(server.url("/head"), "a1"), rec);
    ASSERT_TRUE(server.wait_requests(1));
    // `net_abort` replies with null. Aborted before the head, the stream emits only the end event,
    // with no status.
    EXPECT_TRUE(orvix::net::net_abort(*state, "a1").is_null());
    EXPECT_EQ(pending.get().dump(), aborted);
    EXPECT_EQ(dump_all(rec.events()), "{\"id\":\"a1\",\"end\":true}\n");
    EXPECT_TRUE(server.wait_hang_ups(1));
  }
  {  // while the body streams; what was delivered stays delivered
    Recorder rec;
    auto pending = stream(*state, make_req(server.url("/body"), "a2"), rec);
    ASSERT_TRUE(rec.wait_text("partial"));
    (void)orvix::net::net_abort(*state, "a2");
    EXPECT_EQ(pending.get().dump(), aborted);
    EXPECT_EQ(dump_all(rec.events()), "{\"id\":\"a2\",\"status\":200}\n{\"id\":\"a2\",\"text\":\"partial\"}\n"
                                      "{\"id\":\"a2\",\"end\":true}\n");
    // The count is cumulative, so 2 covers this abort and the one before it.
    EXPECT_TRUE(server.wait_hang_ups(2));
  }
  {  // right after dispatch, before the transfer has started: not lost
    Recorder rec;
    // The abort comes straight after dispatch, and the aborted reply still arrives rather than the
    // abort being lost.
    auto pending = stream(*state, make_req(server.url("/head"), "a3"), rec);
    (void)orvix::net::net_abort(*state, "a3");
    EXPECT_EQ(pending.get().dump(), aborted);
    EXPECT_EQ(dump_all(rec.events()), "{\"id\":\"a3\",\"end\":true}\n");
  }
  {  // a stream without an id is stopped by the empty id
    Recorder rec;
    auto pending = stream(*state, make_req(server.url("/body")), rec);
    ASSERT_TRUE(rec.wait_text("partial"));
    (void)orvix::net::net_abort(*state, "");
    EXPECT_EQ(pending.get().dump(), aborted);
    // Events of a stream without an id carry the empty id.
    for (const auto& ev : rec.events()) EXPECT_EQ(ev["id"], "");
  }
  // Unknown ids change nothing.
  EXPECT_TRUE(orvix::net::net_abort(*state, "nobody").is_null());
  EXPECT_TRUE(state->in_flight.with([](auto& m) { return m.empty(); }));
}

TEST_F(NetRelay, AStreamThatEndsLeavesANewerStreamOfItsIdStoppable) {
  std::mutex m;
  std::condition_variable cv;
  bool release_short = false;
  Server server([&](Conn& c) {
    c.open_body(200);
    if (c.req.target == "/short") {
      eventually(m, cv, [&] { return release_short; });
      c.send("done");
      return;
    }
    c.send("partial");
    c.wait_for_hang_up();
  });
  auto state = state_for(server);
  Recorder older_rec, newer_rec;
  // The older stream waits in the server until released. Its request is seen before the newer
  // stream claims the same id.
  auto older = stream(*state, make_req(server.url("/short"), "x"), older_rec);
  ASSERT_TRUE(server.wait_requests(1));
  auto newer = stream(*state, make_req(server.url("/long"), "x"), newer_rec);  // takes the id over
  ASSERT_TRUE(newer_rec.wait_text("partial"));
  {
    std::lock_guard lock(m);
    release_short = true;
  }
  cv.notify_all();
  // The older stream finishing must not unregister the newer one; the abort that follows still
  // finds the newer stream by "x".
  EXPECT_EQ(older.get().dump(), R"({"ok":true})");
  (void)orvix::net::net_abort(*state, "x");
  EXPECT_EQ(newer.get().dump(), R"({"ok":false,"aborted":true,"error":"Đã hủy."})");
  EXPECT_TRUE(state->in_flight.with([](auto& m) { return m.empty(); }));
}

TEST_F(NetRelay, SilentServersTimeOut) {
  Server server([&](Conn& c) {
    if (c.req.target == "/idle") {
      c.open_body(200);
      c.send("a");
    }
    c.wait_for_hang_up();
  });
  orvix::net::Timeouts t;
  // /head gets no head at all; /idle gets one byte and then silence. Both failures carry the same
  // fixed text, regardless of the configured limits.
  t.stream_head = 300ms;
  t.stream_idle = 300ms;
  auto state = state_for(server, t);
  const std::string timed_out = R"({"ok":false,"aborted":false,"error":"Máy chủ không phản hồi trong 2 phút."})";

  Recorder head;
  EXPECT_EQ(stream(*state, make_req(server.url("/head"), "t"), head).get().dump(), timed_out);
  EXPECT_EQ(dump_all(head.events()), "{\"id\":\"t\",\"end\":true}\n");

  Recorder idle;
  EXPECT_EQ(stream(*state, make_req(server.url("/idle"), "t"), idle).get().dump(), timed_out);
  EXPECT_EQ(dump_all(idle.events()),
            "{\"id\":\"t\",\"status\":200}\n{\"id\":\"t\",\"text\":\"a\"}\n{\"id\":\"t\",\"end\":true}\n");
}

TEST_F(NetRelay, AStreamThatKeepsTalkingOutlivesItsIdleLimit) {
  // Twenty gaps far shorter than the limit, together several times longer.
  Server server([](Conn& c) {
    c.open_body(200);
    // About 2 s in total against a 1 s idle limit; each byte restarts the idle timer.
    for (int i = 0; i < 20; ++i) {
      c.send("x");
      std::this_thread::sleep_for(100ms);
    }
  });
  orvix::net::Timeouts t;
  t.stream_idle = 1000ms;
  auto state = state_for(server, t);
  Recorder rec;
  EXPECT_EQ(stream(*state, make_req(server.url("/"), "k"), rec).get().dump(), R"({"ok":true})");
  std::string text;
  for (const auto& ev : rec.events())
    if (ev.contains("text")) text += ev["text"].get<std::string>();
  EXPECT_EQ(text, std::string(20, 'x'));
}

TEST_F(NetRelay, ABodyCutShortFailsWithTheClientsText) {
  Server server([](Conn& c) {
    // Content-Length promises 100 bytes but only 10 are sent before the close.
    c.send("HTTP/1.1 200 X\r\nContent-Length: 100\r\nConnection: close\r\n\r\nonly ten b");
  });
  auto state = state_for(server);
  Recorder rec;
  // The ten bytes that arrived are still delivered as text before the failure. The error text is
  // whatever the client reports, which is only checked for being non-empty.
  auto result = stream(*state, make_req(server.url("/"), "e"), rec).get();
  EXPECT_EQ(result["ok"], false);
  EXPECT_EQ(result["aborted"], false);
  EXPECT_FALSE(result["error"].get<std::string>().empty());
  EXPECT_EQ(dump_all(rec.events()),
            "{\"id\":\"e\",\"status\":200}\n{\"id\":\"e\",\"text\":\"only ten b\"}\n{\"id\":\"e\",\"end\":true}\n");
  EXPECT_FALSE(orvix::test::net_request(*state, make_req(server.url("/"))).ok());
}

TEST_F(NetRelay, ManyStreamsRunAtOnce) {
  // Every handler waits until all requests are in: this only finishes when
  // none of the streams waits for another.
  constexpr int kStreams = 12;
  // A barrier shared by every handler: each one answers only after all 12 requests have arrived.
  std::mutex m;
  std::condition_variable cv;
  int arrived = 0;
  Server server([&](Conn& c) {
    {
      std::lock_guard lock(m);
      ++arrived;
      cv.notify_all();
    }
    eventually(m, cv, [&] { return arrived == kStreams; });
    c.respond(200, c.req.target);
  });
  auto state = state_for(server);
  std::vector<std::unique_ptr<Recorder>> recs;
  std::vector<std::future<json>> results;
  for (int i = 0; i < kStreams; ++i) {
    recs.push_back(std::make_unique<Recorder>());
    results.push_back(stream(*state, make_req(server.url("/" + std::to_string(i)), "m" + std::to_string(i)), *recs.back()));
  }
  for (int i = 0; i < kStreams; ++i) {
    EXPECT_EQ(results[i].get().dump(), R"({"ok":true})");
    // Each stream's text is its own target, so no answer went to the wrong stream.
    EXPECT_TRUE(recs[i]->wait_text("/" + std::to_string(i)));
  }
}

}  // namespace
