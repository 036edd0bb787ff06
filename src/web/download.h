#pragma once
// web_download: one web page for the interface (search results, pages the
// model reads). A page, link or redirect chosen by someone else must never
// make the program reach this machine or its local network: every hop's host
// is looked up here, every address tested, and the connection pinned to the
// tested address. No proxy is used: a proxy would look the name up again.
//
// It stays a blocking client of its own on purpose, run on a worker of the
// task pool, rather than a transfer of the shared engine: every hop begins
// with a name look-up that blocks, which the engine's one thread must never
// wait on, and a page is read whole (2 MiB at most) with nothing streamed to
// the page. Its redirects follow the same rule as the engine's: the Location
// is parsed by the URL parser against the URL that answered.
#include <chrono>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "url/url.h"
#include "web/address.h"

namespace orvix::web {

using json = nlohmann::ordered_json;

inline constexpr std::size_t kMaxUrlBytes = 2048;
inline constexpr std::size_t kMaxBodyBytes = 2 * 1024 * 1024;
inline constexpr int kMaxRequests = 6;

// Where names are looked up and where connections go. The system's own is
// the only one the program uses; tests give one that maps names itself and
// routes every connection to a loopback server, so that no test can reach
// another address even if the guard were broken.
class Network {
 public:
  virtual ~Network() = default;
  // Every address of a host name (never called for a literal); empty when
  // the look-up fails. Blocks.
  virtual std::vector<Address> resolve(const std::string& host, std::uint16_t port) = 0;
  // Where a connection to a tested address and port is opened: there.
  virtual std::pair<Address, std::uint16_t> route(const Address& tested, std::uint16_t port) {
    return {tested, port};
  }
};

Network& system_network();

struct DownloadOptions {
  std::chrono::milliseconds per_request{15'000};
  Network* network = nullptr;  // the system's when null
};

// Answers {"type", "body"} or the failure text. Blocks for at most six
// requests; runs on a worker thread.
Result<json> web_download(std::string_view url, const std::optional<std::string>& accept,
                          const DownloadOptions& options = {});

// The charset label of a Content-Type text, if it names one.
std::optional<std::string> charset_label(std::string_view type);

}  // namespace orvix::web
