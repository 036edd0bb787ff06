#pragma once
// WHATWG URL parsing, shared by the relay, the MCP server validation and the
// guarded page download: absolute input alone, or any input against a base
// URL (how every redirect's Location is read).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orvix::url {

struct Url {
  std::string scheme;    // lower-case, without ":"
  std::string username;  // percent-encoded
  std::string password;  // percent-encoded
  std::optional<std::string> host;  // serialised: IPv6 in brackets, IPv4 dotted, domains in ASCII
  std::optional<std::uint16_t> port;  // none when absent or the scheme's default
  std::string path;  // serialised path ("/a/b", or the opaque path of a non-special URL)
  bool opaque_path = false;
  std::optional<std::string> query;     // without "?"
  std::optional<std::string> fragment;  // without "#"

  bool special() const;
  // ASCII serialisation of the origin; "null" for opaque origins.
  std::string origin() const;
  std::string href() const;
  // The href without its fragment, as sent on the wire.
  std::string href_without_fragment() const;
  std::string hostname() const { return host.value_or(""); }
  // host plus ":" and port when a port is set (the URL API's `host`).
  std::string host_port() const;
  // The explicit port, else the scheme's default, else none.
  std::optional<std::uint16_t> port_or_default() const;
};

// The default port of a special scheme, if it has one.
std::optional<std::uint16_t> default_port(std::string_view scheme);

// Parses an absolute URL; nothing when the text is not a valid URL.
std::optional<Url> parse(std::string_view input);
// Parses `input` against `base`, as a browser reads a link or a Location:
// relative paths, "..", "?query", "#fragment", "//host", backslashes in
// special schemes; an absolute input stands alone.
std::optional<Url> parse(std::string_view input, const Url& base);

// The host parser on its own (the text between "//" and the port): the
// serialised host, or nothing. `special` selects domain rather than opaque
// host parsing.
std::optional<std::string> parse_host(std::string_view input, bool special);

}  // namespace orvix::url
