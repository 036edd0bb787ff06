// Prints figures for the relay over loopback: how soon a written chunk
// reaches the page as an event, streaming throughput, many streams at once,
// one-shot request round trips, SSE streams beside a plain curl download
// of the same stream, and the memory an oversized answer or a stream the page
// takes slowly costs. Figures only; nothing here fails.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "channel/channel.h"
#include "net/net.h"
#include "net/state.h"
#include "support/net_sync.h"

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
  auto result = orvix::test::net_stream(state, req, {[&](const std::string&, json payload) {
    if (!payload.contains("text")) return;
    std::lock_guard lock(m);
    micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - written).count());
    ++seen;
    cv.notify_all();
  }});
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
  (void)orvix::test::net_stream(state, req, {[&](const std::string&, json p) {
    if (p.contains("text")) {
      bytes += p["text"].get_ref<const std::string&>().size();
      ++events;
    }
  }});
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
    orvix::net::net_stream_async(state, req, {[](const std::string&, json) {}},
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
    auto r = orvix::test::net_request(state, req);
    micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    if (!r.ok()) std::printf("request failed: %s\n", r.error().c_str());
  }
  std::printf("net_request round trip (kept connection), 500 calls: median %.0f us, p95 %.0f us\n", median(micros),
              pct(micros, 0.95));
}

// ---- memory -----------------------------------------------------------------

// Resets the process's peak resident size; false where the kernel refuses.
bool reset_peak() {
  std::ofstream f("/proc/self/clear_refs");
  f << "5";
  return static_cast<bool>(f.flush());
}

// Peak resident size in MiB since the last reset.
double peak_mib() {
  std::ifstream f("/proc/self/status");
  std::string line;
  while (std::getline(f, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024;
  return 0;
}

void serve_plain(int fd, size_t total) {
  static const std::string piece(1 << 20, 'b');
  Server::send_all(fd, "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(total) + "\r\n\r\n");
  for (size_t sent = 0; sent < total; sent += piece.size()) Server::send_all(fd, piece);
}

// net_request of a body far past the cap: how soon it fails, and what it cost.
void oversized_request(orvix::net::State& state) {
  for (size_t total : {size_t(256) << 20, size_t(1) << 30}) {
    Server server([&](int fd, const std::string&) { serve_plain(fd, total); });
    (void)orvix::net::net_origins(state, {server.origin()});
    orvix::net::Req req;
    req.url = server.origin() + "/huge";
    req.method = "GET";
    const bool reset = reset_peak();
    const double before = peak_mib();
    auto start = Clock::now();
    auto r = orvix::test::net_request(state, req);
    double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    std::printf("net_request of a %zu MiB body: %s after %.0f ms; peak resident %.0f MiB (%.0f before)%s\n",
                total >> 20, r.ok() ? "answered (no cap!)" : r.error().c_str(), ms, peak_mib(), before,
                reset ? "" : " (since start)");
  }
}

// A stream through the command channel to a page that takes one batch at a
// time, `page_delay` after each: the transfer waits while the page is behind,
// so memory stays flat whatever the stream's size.
void held_stream(orvix::net::State& state, size_t total, std::chrono::microseconds page_delay) {
  Server server([&](int fd, const std::string&) {
    static const std::string piece(64 << 10, 'a');
    Server::send_all(fd, kChunkedHead);
    for (size_t sent = 0; sent < total; sent += piece.size()) Server::send_all(fd, chunk(piece));
    Server::send_all(fd, "0\r\n\r\n");
  });
  (void)orvix::net::net_origins(state, {server.origin()});

  // The UI thread's loop: drains the channel when asked, and takes the page's waits.
  std::mutex m;
  std::condition_variable cv;
  std::deque<std::function<void()>> ui;
  bool quit = false;
  auto on_ui = [&](std::function<void()> fn) {
    std::lock_guard lock(m);
    ui.push_back(std::move(fn));
    cv.notify_all();
  };
  std::unique_ptr<orvix::channel::Channel> channel;
  channel = std::make_unique<orvix::channel::Channel>(
      std::string(64, 't'),
      orvix::channel::Channel::Hooks{[&] { on_ui([&] { channel->drain(); }); },
                                     [](std::string_view, std::string, orvix::channel::Reply) { return false; }});
  std::thread loop([&] {
    for (;;) {
      std::unique_lock lock(m);
      cv.wait(lock, [&] { return quit || !ui.empty(); });
      if (ui.empty()) return;
      auto fn = std::move(ui.front());
      ui.pop_front();
      lock.unlock();
      fn();
    }
  });
  // The page: each batch is handled (here: waited for) before it asks for the next.
  std::atomic<size_t> delivered{0};
  std::function<void()> wait_for_events = [&] {
    channel->receive(std::string(64, 't') + "e" + "page", [&](std::string batch) {
      delivered += batch.size();
      if (page_delay.count() == 0) return on_ui(wait_for_events);
      std::thread([&] {
        std::this_thread::sleep_for(page_delay);
        on_ui(wait_for_events);
      }).detach();
    });
  };
  on_ui(wait_for_events);

  orvix::net::Req req;
  req.id = "held";
  req.url = server.origin() + "/big";
  orvix::net::EventSink sink{
      [&](const std::string& event, json payload) { channel->emit(event, payload); },
      [&](std::function<void()> resume) { return channel->hold(std::move(resume)); },
  };
  const bool reset = reset_peak();
  const double before = peak_mib();
  auto start = Clock::now();
  json result = orvix::test::net_stream(state, req, std::move(sink));
  double secs = std::chrono::duration<double>(Clock::now() - start).count();
  std::printf("stream of %zu MiB to a page taking a batch every %lld us: %.0f MiB/s, %s; peak resident %.0f MiB (%.0f "
              "before)%s\n",
              total >> 20, static_cast<long long>(page_delay.count()), static_cast<double>(delivered) / secs / (1 << 20),
              result.dump().c_str(), peak_mib(), before, reset ? "" : " (since start)");
  {
    std::lock_guard lock(m);
    quit = true;
    ui.clear();
  }
  cv.notify_all();
  loop.join();
  std::this_thread::sleep_for(page_delay + std::chrono::milliseconds(5));  // the last page thread
}

// ---- SSE relay against a plain curl download ------------------------------
// One stream and five at once, 10 MB of SSE each, served as fast as the
// loopback server can write. Each event carries the server's steady-clock
// write time, so the event sink can tell how long the event took to reach it.
// Throughput is payload bytes over the window from the server's first body
// write (all streams released together) to the last byte at the client: the
// relay's end callback, or the curl process's exit. Curl's own figure
// (speed_download, which also counts its connect) is printed beside it.

constexpr size_t kSseBytes = 10u * 1000 * 1000;
constexpr int kSseRuns = 5;
constexpr auto kBarrierWait = std::chrono::seconds(10);

int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

// Serves `kSseBytes` of SSE per request once `expect` requests of the current
// round have arrived, so parallel clients start on the same instant.
class SseSource {
 public:
  SseSource()
      : server_([this](int fd, const std::string&) { serve(fd); }) {}

  std::string origin() const { return server_.origin(); }
  std::string url() const { return origin() + "/v1/chat/completions"; }

  void begin_round(int expect) {
    std::lock_guard lock(m_);
    expect_ = expect;
    arrived_ = 0;
    released_ = false;
  }
  int64_t released_at() {
    std::lock_guard lock(m_);
    return release_ns_;
  }

 private:
  void serve(int fd) {
    {
      std::unique_lock lock(m_);
      if (++arrived_ >= expect_ && !released_) {
        released_ = true;
        release_ns_ = now_ns();
        cv_.notify_all();
      }
      cv_.wait_for(lock, kBarrierWait, [&] { return released_; });
    }
    Server::send_all(fd,
                     "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-cache\r\n"
                     "Transfer-Encoding: chunked\r\n\r\n");
    // A typical streamed chat delta, about 110 bytes an event; events are
    // batched into chunks of up to 16 KiB, each event stamped as it is
    // formatted, just before its chunk is written.
    const std::string_view text = "Xin chào! Đây là một đoạn văn bản mẫu.";
    std::string batch;
    batch.reserve(20 << 10);
    size_t sent = 0;
    char line[256];
    while (sent < kSseBytes) {
      batch.clear();
      while (batch.size() < (16u << 10) && sent + batch.size() < kSseBytes) {
        int n = std::snprintf(line, sizeof line,
                              "data: {\"t\":%lld,\"choices\":[{\"delta\":{\"content\":\"%.*s\"}}]}\n\n",
                              static_cast<long long>(now_ns()), static_cast<int>(text.size()), text.data());
        batch.append(line, static_cast<size_t>(n));
      }
      sent += batch.size();
      Server::send_all(fd, chunk(batch));
    }
    Server::send_all(fd, "0\r\n\r\n");
  }

  std::mutex m_;
  std::condition_variable cv_;
  int expect_ = 1, arrived_ = 0;
  bool released_ = false;
  int64_t release_ns_ = 0;
  Server server_;  // last: its threads call serve()
};

struct RoundFigures {
  double bytes_per_s = 0;
  double p50_us = 0, p99_us = 0;
  size_t bytes = 0, events = 0;
  int ok = 0;
};

// `streams` relayed streams at once through net_stream_async.
RoundFigures relay_round(orvix::net::State& state, SseSource& source, int streams, int round) {
  struct Sink {
    std::string buf;
    std::vector<double> micros;
    size_t bytes = 0;
  };
  std::vector<Sink> sinks(static_cast<size_t>(streams));
  std::vector<std::future<std::pair<json, int64_t>>> ends;
  source.begin_round(streams);
  for (int i = 0; i < streams; ++i) {
    orvix::net::Req req;
    req.id = "sse" + std::to_string(round) + "-" + std::to_string(i);
    req.url = source.url();
    req.method = "GET";
    auto done = std::make_shared<std::promise<std::pair<json, int64_t>>>();
    ends.push_back(done->get_future());
    Sink* sink = &sinks[static_cast<size_t>(i)];
    sink->micros.reserve(kSseBytes / 100);
    // Callbacks of one stream arrive in order on the engine thread; each
    // stream has its own sink, so nothing here needs a lock.
    orvix::net::net_stream_async(
        state, req,
        {[sink](const std::string&, json payload) {
          auto it = payload.find("text");
          if (it == payload.end()) return;
          const int64_t seen = now_ns();
          const auto& text = it->get_ref<const std::string&>();
          sink->bytes += text.size();
          sink->buf.append(text);
          size_t from = 0, end;
          while ((end = sink->buf.find("\n\n", from)) != std::string::npos) {
            size_t t = sink->buf.find("\"t\":", from);
            if (t != std::string::npos && t < end) {
              long long at = std::strtoll(sink->buf.c_str() + t + 4, nullptr, 10);
              sink->micros.push_back(static_cast<double>(seen - at) / 1000.0);
            }
            from = end + 2;
          }
          sink->buf.erase(0, from);
        }},
        [done](json r) { done->set_value({std::move(r), now_ns()}); });
  }
  RoundFigures f;
  int64_t last = 0;
  std::vector<double> all;
  for (auto& e : ends) {
    auto [r, at] = e.get();
    f.ok += r.value("ok", false) ? 1 : 0;
    last = std::max(last, at);
  }
  for (auto& s : sinks) {
    f.bytes += s.bytes;
    f.events += s.micros.size();
    all.insert(all.end(), s.micros.begin(), s.micros.end());
  }
  double secs = static_cast<double>(last - source.released_at()) / 1e9;
  f.bytes_per_s = static_cast<double>(f.bytes) / secs;
  if (!all.empty()) {
    f.p50_us = pct(all, 0.50);
    f.p99_us = pct(all, 0.99);
  }
  return f;
}

struct CurlRound {
  double bytes_per_s = 0;     // the same window as the relay's
  double own_speed_sum = 0;   // curl's speed_download, summed over processes
  size_t bytes = 0;
  int ok = 0;
};

// `streams` curl processes at once, each downloading one stream to /dev/null.
CurlRound curl_round(SseSource& source, int streams) {
  const std::string cmd =
      "curl -s -o /dev/null -w '%{http_code} %{size_download} %{speed_download}' '" + source.url() + "'";
  source.begin_round(streams);
  std::vector<FILE*> procs;
  for (int i = 0; i < streams; ++i) procs.push_back(::popen(cmd.c_str(), "r"));
  CurlRound c;
  int64_t last = 0;
  for (FILE* p : procs) {
    if (p == nullptr) continue;
    char out[128] = {};
    size_t n = std::fread(out, 1, sizeof out - 1, p);
    int status = ::pclose(p);
    last = std::max(last, now_ns());
    out[n] = '\0';
    int code = 0;
    double size = 0, speed = 0;
    if (status == 0 && std::sscanf(out, "%d %lf %lf", &code, &size, &speed) == 3 && code == 200) {
      ++c.ok;
      c.bytes += static_cast<size_t>(size);
      c.own_speed_sum += speed;
    }
  }
  double secs = static_cast<double>(last - source.released_at()) / 1e9;
  c.bytes_per_s = static_cast<double>(c.bytes) / secs;
  return c;
}

double mb(double bytes_per_s) { return bytes_per_s / 1e6; }

void sse_against_curl(orvix::net::State& state) {
  SseSource source;
  (void)orvix::net::net_origins(state, {source.origin()});
  const bool have_curl = std::system("command -v curl >/dev/null 2>&1") == 0;
  std::printf("SSE relay vs curl: %zu MB of SSE per stream from 127.0.0.1, medians of %d runs\n", kSseBytes / 1000000,
              kSseRuns);
  for (int streams : {1, 5}) {
    std::vector<double> rate, p50, p99;
    size_t events = 0;
    int ok = 0;
    for (int r = 0; r < kSseRuns; ++r) {
      auto f = relay_round(state, source, streams, r);
      rate.push_back(f.bytes_per_s);
      p50.push_back(f.p50_us);
      p99.push_back(f.p99_us);
      events = f.events;
      ok += f.ok;
    }
    std::printf("  relay %d stream%s: %7.1f MB/s total, event latency p50 %6.0f us, p99 %6.0f us"
                "  (%zu events a run, %d/%d streams ok)\n",
                streams, streams == 1 ? " " : "s", mb(median(rate)), median(p50), median(p99), events, ok,
                streams * kSseRuns);
    if (!have_curl) {
      std::printf("  curl not found; no comparison\n");
      continue;
    }
    std::vector<double> crate, cown;
    int cok = 0;
    for (int r = 0; r < kSseRuns; ++r) {
      auto c = curl_round(source, streams);
      crate.push_back(c.bytes_per_s);
      cown.push_back(c.own_speed_sum);
      cok += c.ok;
    }
    std::printf("  curl  %d stream%s: %7.1f MB/s total (curl's own speed_download: %.1f MB/s)  (%d/%d ok)\n",
                streams, streams == 1 ? " " : "s", mb(median(crate)), mb(median(cown)), cok, streams * kSseRuns);
    std::printf("  relay/curl, %d stream%s: %.2f\n", streams, streams == 1 ? "" : "s", median(rate) / median(crate));
    // One line for bench/summary.js, when bench/run.sh asks for it.
    if (const char* summary = std::getenv("BENCH_SUMMARY"); summary && *summary) {
      if (FILE* f = std::fopen(summary, "a")) {
        std::fprintf(f, "{\"bench\":\"relay\",\"mode\":\"-\",\"streams\":%d,\"relay\":%.1f,\"curl\":%.1f,\"ratio\":%.3f}\n",
                     streams, mb(median(rate)), mb(median(crate)), median(rate) / median(crate));
        std::fclose(f);
      }
    }
  }
}

}  // namespace

int main() {
  auto state = orvix::net::new_net_state();
  chunk_latency(*state);
  throughput(*state);
  concurrent(*state);
  request_round_trip(*state);
  sse_against_curl(*state);
  oversized_request(*state);
  held_stream(*state, size_t(1) << 30, std::chrono::microseconds(0));
  held_stream(*state, size_t(256) << 20, std::chrono::microseconds(2000));
}
