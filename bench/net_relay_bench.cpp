// Prints figures for the relay over loopback: how soon a written chunk
// reaches the page as an event, streaming throughput, many streams at once,
// and one-shot request round trips. Figures only; nothing here fails.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "net/net.h"
#include "net/state.h"

namespace {

using Clock = std::chrono::steady_clock;
using orvix::net::json;

// A loopback server that hands each connection's socket to `serve`.
class Server {
 public:
  explicit Server(std::function<void(int fd, const std::string& target)> serve) : serve_(std::move(serve)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    ::listen(fd_, 128);
    acceptor_ = std::thread([this] {
      for (;;) {
        int c = ::accept(fd_, nullptr, nullptr);
        if (c < 0) return;
        int one = 1;
        ::setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        std::thread([this, c] { handle(c); }).detach();
      }
    });
  }
  ~Server() {
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    acceptor_.join();
  }
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

  static void send_all(int fd, std::string_view s) {
    while (!s.empty()) {
      ssize_t n = ::send(fd, s.data(), s.size(), MSG_NOSIGNAL);
      if (n <= 0) return;
      s.remove_prefix(static_cast<size_t>(n));
    }
  }

 private:
  void handle(int c) {
    // Serves requests on one connection until the client hangs up.
    std::string data;
    char buf[8192];
    for (;;) {
      size_t end;
      while ((end = data.find("\r\n\r\n")) == std::string::npos) {
        ssize_t n = ::recv(c, buf, sizeof buf, 0);
        if (n <= 0) {
          ::close(c);
          return;
        }
        data.append(buf, static_cast<size_t>(n));
      }
      std::string head = data.substr(0, end);
      data.erase(0, end + 4);
      size_t sp = head.find(' ');
      std::string target = head.substr(sp + 1, head.find(' ', sp + 1) - sp - 1);
      size_t cl = head.find("Content-Length: ");
      size_t want = cl == std::string::npos ? 0 : std::stoul(head.substr(cl + 16));
      while (data.size() < want) {
        ssize_t n = ::recv(c, buf, sizeof buf, 0);
        if (n <= 0) break;
        data.append(buf, static_cast<size_t>(n));
      }
      data.erase(0, std::min(want, data.size()));
      serve_(c, target);
    }
  }

  std::function<void(int, const std::string&)> serve_;
  int fd_ = -1;
  int port_ = 0;
  std::thread acceptor_;
};

std::string chunk(std::string_view body) {
  char size[32];
  std::snprintf(size, sizeof size, "%zx\r\n", body.size());
  return std::string(size) + std::string(body) + "\r\n";
}
constexpr std::string_view kChunkedHead = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}
double pct(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v[static_cast<size_t>(p * (v.size() - 1))];
}

void chunk_latency(orvix::net::State& state) {
  constexpr int kChunks = 300;
  std::mutex m;
  std::condition_variable cv;
  int seen = 0;
  std::vector<double> micros;
  Clock::time_point written;
  Server server([&](int fd, const std::string&) {
    Server::send_all(fd, kChunkedHead);
    for (int i = 0; i < kChunks; ++i) {
      {
        std::lock_guard lock(m);
        written = Clock::now();
      }
      Server::send_all(fd, chunk("data: {\"delta\":\"xin chào\"}\n\n"));
      std::unique_lock lock(m);
      cv.wait(lock, [&] { return seen > i; });
    }
    Server::send_all(fd, "0\r\n\r\n");
  });
  (void)orvix::net::net_origins(state, {server.origin()});
  orvix::net::Req req;
  req.id = "bench";
  req.url = server.origin() + "/stream";
  auto handle = orvix::net::register_stream(state, "bench");
  auto result = orvix::net::net_stream(state, req, handle, [&](const std::string&, json payload) {
    if (!payload.contains("text")) return;
    std::lock_guard lock(m);
    micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - written).count());
    ++seen;
    cv.notify_all();
  });
  std::printf("chunk hand-on (server write -> net:event), %d chunks: median %.0f us, p95 %.0f us  [%s]\n", kChunks,
              median(micros), pct(micros, 0.95), result.dump().c_str());
}

void throughput(orvix::net::State& state) {
  constexpr size_t kTotal = 64u << 20;
  const std::string piece(16 << 10, 'a');
  Server server([&](int fd, const std::string&) {
    Server::send_all(fd, kChunkedHead);
    for (size_t sent = 0; sent < kTotal; sent += piece.size()) Server::send_all(fd, chunk(piece));
    Server::send_all(fd, "0\r\n\r\n");
  });
  (void)orvix::net::net_origins(state, {server.origin()});
  orvix::net::Req req;
  req.id = "tp";
  req.url = server.origin() + "/big";
  size_t bytes = 0, events = 0;
  auto start = Clock::now();
  (void)orvix::net::net_stream(state, req, orvix::net::register_stream(state, "tp"), [&](const std::string&, json p) {
    if (p.contains("text")) {
      bytes += p["text"].get_ref<const std::string&>().size();
      ++events;
    }
  });
  double secs = std::chrono::duration<double>(Clock::now() - start).count();
  std::printf("stream throughput: %.0f MiB/s (%zu MiB in %zu text events)\n", bytes / secs / (1 << 20), bytes >> 20,
              events);
}

void concurrent(orvix::net::State& state) {
  constexpr int kStreams = 50;
  const std::string piece(4 << 10, 'b');
  Server server([&](int fd, const std::string&) {
    Server::send_all(fd, kChunkedHead);
    for (int i = 0; i < 256; ++i) Server::send_all(fd, chunk(piece));
    Server::send_all(fd, "0\r\n\r\n");
  });
  (void)orvix::net::net_origins(state, {server.origin()});
  auto start = Clock::now();
  std::vector<std::future<json>> all;
  for (int i = 0; i < kStreams; ++i) {
    orvix::net::Req req;
    req.id = "c" + std::to_string(i);
    req.url = server.origin() + "/" + std::to_string(i);
    std::promise<json> p;
    all.push_back(p.get_future());
    orvix::net::net_stream_async(state, req, orvix::net::register_stream(state, *req.id),
                                 [](const std::string&, json) {},
                                 [pr = std::make_shared<std::promise<json>>(std::move(p))](json r) {
                                   pr->set_value(std::move(r));
                                 });
  }
  int ok = 0;
  for (auto& f : all) ok += f.get()["ok"] == true;
  double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  std::printf("%d concurrent streams of 1 MiB, no waiting thread each: %.0f ms (%d ok)\n", kStreams, ms, ok);
}

void request_round_trip(orvix::net::State& state) {
  Server server([&](int fd, const std::string&) {
    Server::send_all(fd, "HTTP/1.1 200 OK\r\nContent-Length: 15\r\n\r\n{\"data\":[\"m1\"]}");
  });
  (void)orvix::net::net_origins(state, {server.origin()});
  orvix::net::Req req;
  req.url = server.origin() + "/models";
  req.method = "GET";
  std::vector<double> micros;
  for (int i = 0; i < 500; ++i) {
    auto start = Clock::now();
    auto r = orvix::net::net_request(state, req);
    micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    if (!r.ok()) std::printf("request failed: %s\n", r.error().c_str());
  }
  std::printf("net_request round trip (kept connection), 500 calls: median %.0f us, p95 %.0f us\n", median(micros),
              pct(micros, 0.95));
}

}  // namespace

int main() {
  auto state = orvix::net::new_net_state();
  chunk_latency(*state);
  throughput(*state);
  concurrent(*state);
  request_round_trip(*state);
}
