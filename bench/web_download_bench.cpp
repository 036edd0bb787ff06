// Prints figures for the guarded page download over loopback: one 2 MiB page
// through web_download (look-up, guard, pinned client, decoding, reply),
// the same page through a plain libcurl request in process, and the curl
// command fetching it. The page's name is looked up by the benchmark's own
// network, which routes the tested address to the loopback server. Figures
// only; nothing here fails.
#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/loopback_http.h"
#include "web/download.h"

namespace {

using Clock = std::chrono::steady_clock;
// An odd count gives median a true middle: element 12 of the 25 sorted times.
constexpr int kRuns = 25;

// The vector is taken by value, so sorting leaves the caller's timings in run order.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

template <class F>
double time_ms(F&& f) {
  // The steady clock is unaffected by wall-clock changes; the result is elapsed milliseconds as a
  // double.
  const auto start = Clock::now();
  f();
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Returning the full size*count tells libcurl every byte was handled; a smaller count would make
// it abort the transfer.
size_t discard(char*, size_t size, size_t count, void*) { return size * count; }

// user is the std::string passed as CURLOPT_WRITEDATA.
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
  orvix::test::Server server([&body](orvix::test::Conn& c) {
    c.respond(200, body, "Content-Type: text/html; charset=utf-8\r\n");
    // The connection stays open until the client closes it, so each request sees the same server
    // behaviour.
    c.wait_for_hang_up();
  });
  orvix::test::LoopbackNetwork network(server.port());
  network.map("pages.example", {"203.0.113.7"});
  orvix::web::DownloadOptions options;
  // The network object lives on main's stack and must outlive every web_download call.
  options.network = &network;
  // For a page of 2.00 MiB and a median of 10 ms, the throughput printed below is 2.00 / 0.010 =
  // 200 MiB/s.
  const double mib = static_cast<double>(body.size()) / (1024.0 * 1024.0);
  std::printf("page: %.2f MiB of UTF-8 HTML from loopback, median of %d runs\n", mib, kRuns);

  std::vector<double> guarded, plain, cli;
  // Holds the body size of the last successful run; it stays 0 if every run fails.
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
    // A fresh handle each run means no connection reuse, the same as each web_download call.
    CURL* e = curl_easy_init();
    std::string kept;
    curl_easy_setopt(e, CURLOPT_URL, url.c_str());
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, keeping ? keep : discard);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &kept);
    // An empty proxy string stops libcurl from using any proxy, including one set in the
    // environment.
    curl_easy_setopt(e, CURLOPT_PROXY, "");
    curl_easy_perform(e);
    curl_easy_cleanup(e);
  };
  std::vector<double> appended;
  for (int i = 0; i < kRuns; ++i) plain.push_back(time_ms([&] { plain_fetch(false); }));
  for (int i = 0; i < kRuns; ++i) appended.push_back(time_ms([&] { plain_fetch(true); }));
  const std::string command = "curl -s --noproxy '*' -o /dev/null " + url;
  // The exit status is ignored; the time includes starting the shell and the curl process.
  for (int i = 0; i < kRuns; ++i) cli.push_back(time_ms([&] { (void)std::system(command.c_str()); }));

  std::printf("  web_download (guard, pinned client, decoding, reply): %7.2f ms  (%.0f MiB/s, %zu bytes of text)\n",
              median(guarded), mib / (median(guarded) / 1000.0), got);
  std::printf("  libcurl in process, body discarded:                   %7.2f ms\n", median(plain));
  std::printf("  libcurl in process, body appended to a string:        %7.2f ms\n", median(appended));
  std::printf("  curl command (process start included):                %7.2f ms\n", median(cli));
  // A ratio above 1 means web_download took longer than the comparison.
  std::printf("  web_download / libcurl discarding: %.2fx   web_download / curl command: %.2fx\n",
              median(guarded) / median(plain), median(guarded) / median(cli));
  return 0;
}
