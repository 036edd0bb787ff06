#pragma once
// The interface's files, compiled in at build time: a sorted table of
// Brotli-compressed entries keyed by "/path", the script hashes and the CSP.
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace orvix::assets {

struct Asset {
  std::string_view key;         // "/index.html", "/lib/chat.js"
  std::string_view compressed;  // Brotli
  std::size_t size;             // decompressed size
};

std::span<const Asset> table();
std::span<const std::string_view> script_hashes();
// The page's Content-Security-Policy, script hashes included.
std::string_view csp();

const Asset* find(std::string_view key);
std::optional<std::string> decompress(const Asset& asset);

struct Served {
  std::string key;
  std::string body;
  std::string content_type;      // bare MIME type
  bool html = false;             // carries the CSP header
};

// The serving rule: decode the request path, look it up, fall back to the
// page itself; never serves anything outside the table.
Served serve(std::string_view request_path);

std::string content_type_for(std::string_view key);

}  // namespace orvix::assets
