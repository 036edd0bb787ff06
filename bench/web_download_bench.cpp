// Prints figures for the guarded page download over loopback: one 2 MiB page
// through web_download (look-up, guard, pinned client, decoding, reply),
// the same page through a plain libcurl request in process, and the curl
// command fetching it. The page's name is looked up by the benchmark's own
// network, which routes the tested address to the loopback server. Figures
// only; nothing here fails.
#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "web/download.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kRuns = 25;

// Serves every request with the same page, one connection per request.
class Server {
 public:
  explicit Server(std::string page) : page_(std::move(page)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    ::listen(fd_, 64);
    acceptor_ = std::thread([this] {
      for (;;) {
        const int c = ::accept(fd_, nullptr, nullptr);
        if (c < 0) return;
        std::thread([this, c] { serve(c); }).detach();
      }
    });
  }
  ~Server() {
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    acceptor_.join();
  }
  int port() const { return port_; }

 private:
  void serve(int c) {
    std::string head;
    char buf[4096];
    while (head.find("\r\n\r\n") == std::string::npos) {
      const ssize_t n = ::recv(c, buf, sizeof buf, 0);
      if (n <= 0) return (void)::close(c);
      head.append(buf, static_cast<size_t>(n));
    }
    const std::string reply = "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
                              std::to_string(page_.size()) + "\r\nConnection: close\r\n\r\n" + page_;
    std::string_view rest = reply;
    while (!rest.empty()) {
      const ssize_t n = ::send(c, rest.data(), rest.size(), MSG_NOSIGNAL);
      if (n <= 0) break;
      rest.remove_prefix(static_cast<size_t>(n));
    }
    ::shutdown(c, SHUT_WR);
    while (::recv(c, buf, sizeof buf, 0) > 0) {
    }
    ::close(c);
  }
  std::string page_;
  int fd_ = -1;
  int port_ = 0;
  std::thread acceptor_;
};

class LoopbackNetwork : public orvix::web::Network {
 public:
  explicit LoopbackNetwork(int port) : port_(port) {}
  std::vector<orvix::web::Address> resolve(const std::string&, std::uint16_t) override {
    return {*orvix::web::parse_address("203.0.113.7")};
  }
  std::pair<orvix::web::Address, std::uint16_t> route(const orvix::web::Address&, std::uint16_t) override {
    return {*orvix::web::parse_address("127.0.0.1"), static_cast<std::uint16_t>(port_)};
  }

 private:
  int port_;
};

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

template <class F>
double time_ms(F&& f) {
  const auto start = Clock::now();
  f();
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

size_t discard(char*, size_t size, size_t count, void*) { return size * count; }

size_t keep(char* data, size_t size, size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

// A page of ordinary Vietnamese text and markup, 2 MiB.
std::string page() {
  const std::string unit =
      "<p>Phở là một món ăn truyền thống của Việt Nam, gồm bánh phở, nước dùng và thịt bò hoặc gà. "
      "<a href=\"https://example.com/pho\">Xem thêm</a></p>\n";
  std::string out = "<!DOCTYPE html><html><head><title>Phở</title></head><body>";
  while (out.size() < orvix::web::kMaxBodyBytes - unit.size() - 20) out += unit;
  out += "</body></html>";
  return out;
}

}  // namespace

int main() {
  const std::string body = page();
  Server server(body);
  LoopbackNetwork network(server.port());
  orvix::web::DownloadOptions options;
  options.network = &network;
  const double mib = static_cast<double>(body.size()) / (1024.0 * 1024.0);
  std::printf("page: %.2f MiB of UTF-8 HTML from loopback, median of %d runs\n", mib, kRuns);

  std::vector<double> guarded, plain, cli;
  size_t got = 0;
  for (int i = 0; i < kRuns; ++i) {
    guarded.push_back(time_ms([&] {
      auto r = orvix::web::web_download("http://pages.example/", std::nullopt, options);
      if (!r) std::printf("  failed: %s\n", r.error().c_str());
      else got = (*r)["body"].get_ref<const std::string&>().size();
    }));
  }
  const std::string url = "http://127.0.0.1:" + std::to_string(server.port()) + "/";
  auto plain_fetch = [&](bool keeping) {
    CURL* e = curl_easy_init();
    std::string kept;
    curl_easy_setopt(e, CURLOPT_URL, url.c_str());
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, keeping ? keep : discard);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &kept);
    curl_easy_setopt(e, CURLOPT_PROXY, "");
    curl_easy_perform(e);
    curl_easy_cleanup(e);
  };
  std::vector<double> appended;
  for (int i = 0; i < kRuns; ++i) plain.push_back(time_ms([&] { plain_fetch(false); }));
  for (int i = 0; i < kRuns; ++i) appended.push_back(time_ms([&] { plain_fetch(true); }));
  const std::string command = "curl -s --noproxy '*' -o /dev/null " + url;
  for (int i = 0; i < kRuns; ++i) cli.push_back(time_ms([&] { (void)std::system(command.c_str()); }));

  std::printf("  web_download (guard, pinned client, decoding, reply): %7.2f ms  (%.0f MiB/s, %zu bytes of text)\n",
              median(guarded), mib / (median(guarded) / 1000.0), got);
  std::printf("  libcurl in process, body discarded:                   %7.2f ms\n", median(plain));
  std::printf("  libcurl in process, body appended to a string:        %7.2f ms\n", median(appended));
  std::printf("  curl command (process start included):                %7.2f ms\n", median(cli));
  std::printf("  web_download / libcurl discarding: %.2fx   web_download / curl command: %.2fx\n",
              median(guarded) / median(plain), median(guarded) / median(cli));
  return 0;
}
