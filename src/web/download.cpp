/*
 * Fetches one web page over http(s), following redirects by hand and never connecting to an
 * address that is_private_address rejects. web_download checks each hop's URL, takes a literal
 * address or resolves the name through the Network, and refuses the hop if any address is private.
 * It then calls request with the first address. request pins a libcurl handle to Network::route of
 * that address with CONNECT_TO, and open_socket refuses any other connection. on_header and
 * on_body fill one Hop shared through the callbacks' user pointer. A 3xx yields the Location,
 * parsed against the answering URL, as the next hop; a 2xx yields the type and decoded body.
 */
#include "web/download.h"

#include <curl/curl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <tuple>

#include "net/curl_handles.h"
#include "net/transfer_errors.h"
#include "text/charset.h"

namespace orvix::web {
namespace {

constexpr const char* kBadUrl = "Địa chỉ không hợp lệ.";
constexpr const char* kUserInfo = "Địa chỉ không được chứa tên đăng nhập.";
constexpr const char* kNotHttp = "Chỉ đọc được địa chỉ http(s)://.";
constexpr const char* kPrivate = "Địa chỉ này trỏ tới mạng nội bộ hoặc không xác định được nên không được đọc.";
constexpr const char* kBadRedirect = "Chuyển hướng không hợp lệ.";
constexpr const char* kTooManyRedirects = "Quá nhiều lần chuyển hướng.";
constexpr const char* kTimedOut = "Trang phản hồi quá lâu (quá 15 giây).";
constexpr const char* kBadAccept = "Giá trị header \"Accept\" không hợp lệ.";
constexpr const char* kUserAgent =
    "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Orvix/1.0 Safari/537.36";
constexpr const char* kAcceptLanguage = "vi,en;q=0.8";

// Lets unique_ptr free a getaddrinfo list with freeaddrinfo on every return path.
struct AddrinfoCloser {
  void operator()(addrinfo* p) const { freeaddrinfo(p); }
};
using net::Easy;
using net::Slist;

class SystemNetwork : public Network {
 public:
  // Asks getaddrinfo for stream addresses of any family and keeps each IPv4 or IPv6 entry,
  // skipping other or short entries; a failed look-up yields an empty list, which web_download
  // reports as an unknown host.
  std::vector<Address> resolve(const std::string& host, std::uint16_t port) override {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* raw = nullptr;
    if (getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &raw) != 0) return {};
    std::unique_ptr<addrinfo, AddrinfoCloser> list(raw);
    std::vector<Address> out;
    for (const addrinfo* ai = list.get(); ai; ai = ai->ai_next) {
      Address a;
      if (ai->ai_family == AF_INET && ai->ai_addrlen >= sizeof(sockaddr_in)) {
        std::memcpy(a.bytes.data(), &reinterpret_cast<const sockaddr_in*>(ai->ai_addr)->sin_addr, 4);
      } else if (ai->ai_family == AF_INET6 && ai->ai_addrlen >= sizeof(sockaddr_in6)) {
        a.v6 = true;
        std::memcpy(a.bytes.data(), &reinterpret_cast<const sockaddr_in6*>(ai->ai_addr)->sin6_addr, 16);
      } else {
        continue;
      }
      out.push_back(a);
    }
    return out;
  }
};

// Accepts only tab and printable ASCII bytes; an empty value passes.
bool visible_ascii(std::string_view value) {
  for (unsigned char c : value)
    if (!(c == '\t' || (c >= 0x20 && c <= 0x7E))) return false;
  return true;
}

// Only the bytes of line are folded, so lower_prefix must already be lower case; "Content-Type:
// text/html" matches "content-type:".
bool ieq_prefix(std::string_view line, std::string_view lower_prefix) {
  if (line.size() < lower_prefix.size()) return false;
  for (std::size_t i = 0; i < lower_prefix.size(); ++i) {
    char c = line[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower_prefix[i]) return false;
  }
  return true;
}

// A header line's value without the optional white space around it.
std::string header_value(std::string_view line, std::size_t name_length) {
  // name_length counts the name and its colon, 13 for "content-type:", so v starts just after the
  // colon.
  std::string_view v = line.substr(name_length);
  while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
  while (!v.empty() && (v.back() == '\r' || v.back() == '\n' || v.back() == ' ' || v.back() == '\t'))
    v.remove_suffix(1);
  return std::string(v);
}

// One request: the one address it may connect to and what came back.
struct Hop {
  // The only address open_socket will connect to, set from Network::route before the transfer.
  Address pinned;
  std::uint16_t pinned_port = 0;
  // Set when open_socket refuses; request then answers kPrivate whatever code curl returned.
  bool socket_refused = false;

  CURL* easy = nullptr;
  // Set when the final, non-1xx head ends; header lines after it are trailers and ignored.
  bool head_done = false;
  long status = 0;
  std::optional<std::string> content_type;  // raw bytes of the final head's header
  // The first Location of the current head only.
  std::optional<std::string> location;
  std::string body;
  // Set when the body was truncated; curl then ends with CURLE_WRITE_ERROR, which request accepts
  // as a complete page.
  bool cut = false;
};

// libcurl calls this for each connection it opens; the sockaddr is turned into an Address and a
// host-order port, and a socket is made only when both equal the pin.
curl_socket_t open_socket(void* user, curlsocktype purpose, curl_sockaddr* address) {
  auto& hop = *static_cast<Hop*>(user);
  if (purpose != CURLSOCKTYPE_IPCXN) return CURL_SOCKET_BAD;
  Address to;
  std::uint16_t port = 0;
  if (address->family == AF_INET && address->addrlen >= sizeof(sockaddr_in)) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(&address->addr);
    std::memcpy(to.bytes.data(), &in->sin_addr, 4);
    port = ntohs(in->sin_port);
  } else if (address->family == AF_INET6 && address->addrlen >= sizeof(sockaddr_in6)) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&address->addr);
    to.v6 = true;
    std::memcpy(to.bytes.data(), &in6->sin6_addr, 16);
    port = ntohs(in6->sin6_port);
  } else {
    hop.socket_refused = true;
    return CURL_SOCKET_BAD;
  }
  // The pin holds whatever the client might have looked up or been told.
  if (!(to == hop.pinned) || port != hop.pinned_port) {
    hop.socket_refused = true;
    return CURL_SOCKET_BAD;
  }
  // SOCK_CLOEXEC keeps the descriptor out of any child process.
  const int fd = ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
  return fd < 0 ? CURL_SOCKET_BAD : fd;
}

// A status line starts a new head and drops the headers kept from an earlier or interim head; the
// empty line ends a head.
size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto& hop = *static_cast<Hop*>(user);
  const size_t len = size * count;
  if (hop.head_done) return len;  // trailers
  const std::string_view line(data, len);
  if (ieq_prefix(line, "http/")) {
    hop.content_type.reset();
    hop.location.reset();
  } else if (line == "\r\n" || line == "\n") {
    long code = 0;
    curl_easy_getinfo(hop.easy, CURLINFO_RESPONSE_CODE, &code);
    // A 100 Continue head ends here without setting head_done, so the next head's status line
    // resets the fields again.
    if (code < 200) return len;  // an interim head; the final one follows
    hop.head_done = true;
    hop.status = code;
    // Only a success has a body worth reading.
    if (code < 200 || code > 299) return 0;
    // The reservation is capped at kMaxBodyBytes + 1, so a declared 10 MB reserves about 2 MiB; an
    // unknown length (-1) or zero reserves nothing.
    curl_off_t length = -1;
    curl_easy_getinfo(hop.easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    if (length > 0) hop.body.reserve(static_cast<size_t>(std::min<curl_off_t>(length, kMaxBodyBytes + 1)));
  } else if (ieq_prefix(line, "content-type:")) {
    // Of repeated headers, the first is kept.
    if (!hop.content_type) hop.content_type = header_value(line, 13);
  } else if (ieq_prefix(line, "location:")) {
    if (!hop.location) hop.location = header_value(line, 9);
  }
  return len;
}

// With 2 MiB minus 10 bytes held and a 100-byte chunk arriving, the body is trimmed to exactly
// kMaxBodyBytes, cut is set, and returning 0 makes curl stop.
size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto& hop = *static_cast<Hop*>(user);
  const size_t len = size * count;
  hop.body.append(data, len);
  if (hop.body.size() > kMaxBodyBytes) {
    hop.body.resize(kMaxBodyBytes);
    hop.cut = true;
    return 0;  // the rest of the response is abandoned
  }
  return len;
}

// A timeout has its own text; other failures are described by the net layer, told whether a head
// ended and whether a Location was seen.
std::string fetch_error_text(const Hop& hop, CURLcode code, const char* client_text, const url::Url& target) {
  if (code == CURLE_OPERATION_TIMEDOUT) return kTimedOut;
  net::TransferFailure failure = net::failure_of(hop.easy, code, client_text, target.hostname());
  failure.head_done = hop.head_done;
  failure.location = hop.location.has_value();
  return net::transfer_error_text(failure);
}

// A client that could not be built: nothing was sent.
std::string not_built(const url::Url& target) {
  return net::transfer_error_text(net::failure_of(nullptr, CURLE_FAILED_INIT, nullptr, target.hostname()));
}

// hostname serialises IPv6 in brackets; "[::1]" becomes "::1" so parse_address and getaddrinfo can
// read it.
std::string host_text(const url::Url& u) {
  std::string h = u.hostname();
  if (!h.empty() && h.front() == '[') h.erase(0, 1);
  if (!h.empty() && h.back() == ']') h.pop_back();
  return h;
}

// page is filled only for Page, next only for Redirect.
struct HopOutcome {
  enum class Kind { Page, Redirect } kind;
  json page;
  url::Url next;
};

Result<HopOutcome> request(const url::Url& target, const Address& tested, const std::optional<std::string>& accept,
                           const DownloadOptions& options, Network& network) {
  Easy easy(curl_easy_init());
  if (!easy) return err(not_built(target));
  const std::string accept_value = accept.value_or("*/*");
  // A CR or LF would otherwise end the header line early, so control bytes are refused before
  // anything is sent.
  for (unsigned char c : accept_value)
    if ((c < 0x20 && c != '\t') || c == 0x7F) return err(kBadAccept);

  // Dereferencing is sound here because web_download admits only http and https, both of which
  // have default ports.
  const std::uint16_t port = *target.port_or_default();
  Hop hop;
  std::tie(hop.pinned, hop.pinned_port) = network.route(tested, port);
  hop.easy = easy.get();
  char error[CURL_ERROR_SIZE] = {};
  CURL* e = easy.get();
  const std::string href = target.href_without_fragment();
  curl_easy_setopt(e, CURLOPT_URL, href.c_str());
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  // Redirects come back to web_download so every hop's host is tested.
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
  // An empty proxy string disables any proxy, including one named in the environment.
  curl_easy_setopt(e, CURLOPT_PROXY, "");
  curl_easy_setopt(e, CURLOPT_PATH_AS_IS, 1L);
  // No connection is reused, so every request goes through open_socket and its pin.
  curl_easy_setopt(e, CURLOPT_FORBID_REUSE, 1L);
  curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(options.per_request.count()));
  // An empty value offers every encoding curl supports and has curl decode the body.
  curl_easy_setopt(e, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, &hop);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &hop);
  curl_easy_setopt(e, CURLOPT_OPENSOCKETFUNCTION, open_socket);
  curl_easy_setopt(e, CURLOPT_OPENSOCKETDATA, &hop);
  curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);

  // The client connects to the tested address (on the URL's port) and looks
  // nothing up itself; the Host header and TLS still name the URL's host.
  std::string to = to_string(hop.pinned);
  if (hop.pinned.v6) to = "[" + to + "]";
  Slist pin(curl_slist_append(nullptr, ("::" + to + ":" + std::to_string(hop.pinned_port)).c_str()));
  if (!pin) return err(not_built(target));
  curl_easy_setopt(e, CURLOPT_CONNECT_TO, pin.get());
  Slist headers;
  for (const std::string& line : {std::string("User-Agent: ") + kUserAgent,
                                 accept_value.empty() ? std::string("Accept;") : "Accept: " + accept_value,
                                 std::string("Accept-Language: ") + kAcceptLanguage}) {
    curl_slist* grown = curl_slist_append(headers.get(), line.c_str());
    if (!grown) return err(not_built(target));
    // grown heads the same list, so the old pointer is released without freeing before grown takes
    // ownership.
    headers.release();
    headers.reset(grown);
  }
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers.get());

  const CURLcode rc = curl_easy_perform(e);
  // Checked before anything else, since a refused pin reaches curl as an ordinary connect failure.
  if (hop.socket_refused) return err(kPrivate);
  if (!hop.head_done) return err(fetch_error_text(hop, rc, error, target));

  // The Location must be printable ASCII and parse against target; a 3xx without one is refused
  // rather than read.
  if (hop.status >= 300 && hop.status <= 399) {
    if (!hop.location || !visible_ascii(*hop.location)) return err(kBadRedirect);
    auto next = url::parse(*hop.location, target);
    if (!next) return err(kBadRedirect);
    return HopOutcome{HopOutcome::Kind::Redirect, {}, std::move(*next)};
  }
  if (hop.status < 200 || hop.status > 299) return err("Máy chủ trả về mã " + std::to_string(hop.status) + ".");
  // After a 2xx head, a write error caused by cut is the expected end of a truncated page.
  if (rc != CURLE_OK && !(rc == CURLE_WRITE_ERROR && hop.cut)) return err(fetch_error_text(hop, rc, error, target));

  // A type with control or non-ASCII bytes becomes empty, and the body is then decoded with an
  // empty label.
  std::string type = hop.content_type && visible_ascii(*hop.content_type) ? *hop.content_type : std::string();
  json page;
  page["type"] = type;
  page["body"] = text::decode_with_label(std::move(hop.body), charset_label(type).value_or(""));
  return HopOutcome{HopOutcome::Kind::Page, std::move(page), {}};
}

}  // namespace

Network& system_network() {
  static SystemNetwork network;
  return network;
}

// "text/html; Charset=\"UTF-8\"; x" is lowered, cut after "charset=" to "\"utf-8\"; x", trimmed to
// "utf-8\"; x", cut at ';' to "utf-8\"", then stripped of quotes to "utf-8"; nothing after
// "charset=" gives an empty label.
std::optional<std::string> charset_label(std::string_view type) {
  std::string lower(type);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  const auto at = lower.find("charset=");
  if (at == std::string::npos) return std::nullopt;
  std::string_view rest = std::string_view(lower).substr(at + 8);
  auto trim = [&](bool spaces) {
    auto strip = [&](char c) {
      return c == '"' || c == '\'' || (spaces && (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'));
    };
    while (!rest.empty() && strip(rest.front())) rest.remove_prefix(1);
    while (!rest.empty() && strip(rest.back())) rest.remove_suffix(1);
  };
  trim(true);
  rest = rest.substr(0, rest.find(';'));
  trim(false);
  return std::string(rest);
}

Result<json> web_download(std::string_view url_text, const std::optional<std::string>& accept,
                          const DownloadOptions& options) {
  // A test Network given in options replaces the system's for both look-ups and routing.
  Network& network = options.network ? *options.network : system_network();
  if (url_text.size() > kMaxUrlBytes) return err(kBadUrl);
  auto current = url::parse(url_text);
  if (!current) return err(kBadUrl);

  // Each pass is one request; only a redirect loops.
  for (int hop = 0; hop < kMaxRequests; ++hop) {
    if (!current->username.empty() || !current->password.empty()) return err(kUserInfo);
    if (current->scheme != "http" && current->scheme != "https") return err(kNotHttp);
    if (!current->host || current->host->empty()) return err(kBadUrl);
    const std::string host = host_text(*current);
    const std::uint16_t port = *current->port_or_default();

    // A literal address is tested as it stands, without a look-up.
    const auto literal = parse_address(host);
    const std::vector<Address> addresses = literal ? std::vector<Address>{*literal} : network.resolve(host, port);
    if (addresses.empty()) return err("Không tìm thấy máy chủ \"" + host + "\".");
    // One private address refuses the host, even though request connects only to the first.
    for (const Address& a : addresses)
      if (is_private_address(a)) return err(kPrivate);

    auto outcome = request(*current, addresses.front(), accept, options, network);
    if (!outcome) return Error{outcome.error()};
    if (outcome->kind == HopOutcome::Kind::Page) return std::move(outcome->page);
    // On the last allowed request a redirect is reported instead of followed.
    if (hop == kMaxRequests - 1) return err(kTooManyRedirects);
    current = std::move(outcome->next);
  }
  return err(kTooManyRedirects);  // not reached: the last hop answers above
}

}  // namespace orvix::web
