// The URL guard and the allowed-origin set.
#include <cstdio>
#include <set>

#include "net/state.h"
#include "url/url.h"

namespace orvix::net {
namespace {

// True for localhost, [::1], a single label under .local and the private or loopback IPv4 ranges
// 10/8, 127/8, 192.168/16 and 172.16–172.31. For example, printer.local passes but a.b.local does
// not.
bool is_local_host(const std::string& host) {
  if (host == "localhost" || host == "[::1]") return true;
  constexpr std::string_view kLocal = ".local";
  if (host.size() > kLocal.size() && host.ends_with(kLocal)) {
    const std::string_view label(host.data(), host.size() - kLocal.size());
    return label.find('.') == std::string_view::npos;
  }
  // The parser has already turned every IPv4 form into dotted decimal.
  unsigned a, b, c, d;
  char tail;
  if (std::sscanf(host.c_str(), "%3u.%3u.%3u.%3u%c", &a, &b, &c, &d, &tail) != 4) return false;
  return a == 10 || a == 127 || (a == 192 && b == 168) || (a == 172 && b >= 16 && b <= 31);
}

}  // namespace

std::optional<url::Url> check_origin_url(std::string_view text) {
  auto u = url::parse(text);
  if (!u) return std::nullopt;
  if (!u->username.empty() || !u->password.empty()) return std::nullopt;
  if (!u->host || u->host->empty()) return std::nullopt;
  std::string host = *u->host;
  // The host is lower-cased only for the local-host test; the parsed Url is returned as it was.
  for (char& ch : host)
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  if (u->scheme == "https") return u;
  if (u->scheme == "http" && is_local_host(host)) return u;
  return std::nullopt;
}

json net_origins(State& state, const std::vector<std::string>& urls) {
  // Starting from the default origin keeps it allowed whatever the page sends. Only the origins of
  // accepted URLs are stored, and the swap replaces the whole set at once.
  std::set<std::string> allowed{state.default_origin};
  json rejected = json::array();
  for (const auto& text : urls) {
    if (auto u = check_origin_url(text))
      allowed.insert(u->origin());
    else
      rejected.push_back(text);
  }
  state.origins.with([&](auto& set) { set.swap(allowed); });
  json reply;
  reply["ok"] = rejected.empty();
  reply["rejected"] = std::move(rejected);
  return reply;
}

}  // namespace orvix::net
