/*
 * Serves the compiled-in interface files. serve() normalises and percent-decodes the request path,
 * finds it by binary search in the sorted table, and falls back to the root page. It then
 * Brotli-decompresses the entry to exactly its stored size and picks a MIME type from the key's
 * extension.
 */
#include "assets/assets.h"

#include <brotli/decode.h>

#include <algorithm>
#include <cstdlib>

namespace orvix::assets {
namespace {

// The -1 tells percent_decode to keep the '%' and what follows as typed.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string percent_decode(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  for (size_t i = 0; i < in.size(); ++i) {
    // Needs two characters after the '%': "%41" becomes 'A', while "%4" at the end or "%zz" stays
    // literal.
    if (in[i] == '%' && i + 2 < in.size()) {
      int hi = hex_value(in[i + 1]);
      int lo = hex_value(in[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += in[i];
  }
  return out;
}

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

}  // namespace

const Asset* find(std::string_view key) {
  auto t = table();
  // lower_bound only works if table() is sorted ascending by key in plain byte order.
  auto it = std::lower_bound(t.begin(), t.end(), key, [](const Asset& a, std::string_view k) { return a.key < k; });
  if (it == t.end() || it->key != key) return nullptr;
  return &*it;
}

std::optional<std::string> decompress(const Asset& asset) {
  // Sizing the buffer to the stored size lets the decoder write in place; an empty entry returns
  // "" without calling the decoder.
  std::string out(asset.size, '\0');
  size_t out_size = asset.size;
  if (asset.size == 0) return out;
  // The decoder sets out_size to the bytes it wrote; anything but success with exactly asset.size
  // bytes is rejected.
  if (BrotliDecoderDecompress(asset.compressed.size(), reinterpret_cast<const uint8_t*>(asset.compressed.data()),
                              &out_size, reinterpret_cast<uint8_t*>(out.data())) != BROTLI_DECODER_RESULT_SUCCESS ||
      out_size != asset.size)
    return std::nullopt;
  return out;
}

std::string content_type_for(std::string_view key) {
  struct Type {
    std::string_view ext, mime;
  };
  // Matching is case-sensitive and the first hit wins, so "/a.HTML" is served as
  // application/octet-stream.
  static constexpr Type kTypes[] = {
      {".html", "text/html"},   {".css", "text/css"},        {".js", "text/javascript"},
      {".svg", "image/svg+xml"}, {".png", "image/png"},      {".woff2", "font/woff2"},
      {".txt", "text/plain"},   {".json", "application/json"},
  };
  for (const auto& t : kTypes)
    if (ends_with(key, t.ext)) return std::string(t.mime);
  return "application/octet-stream";
}

Served serve(std::string_view request_path) {
  std::string path(request_path);
  // The trailing slash is dropped before decoding, so "/docs/" becomes "/docs", but a trailing
  // "%2F" survives.
  if (!path.empty() && path.back() == '/') path.pop_back();
  // Invalid UTF-8 after decoding never matches a key, so it falls back like any unknown path.
  path = percent_decode(path);
  // "/" ends up as "/index.html"; only one leading slash is removed, so "//x" gives the key "//x".
  if (path.empty())
    path = "index.html";
  else if (path.front() == '/')
    path.erase(0, 1);
  std::string key = "/" + path;

  const Asset* asset = find(key);
  if (!asset) {
    // For "/about" the lookups are "/about.html", then "/about/index.html", then "/index.html".
    // key follows the hit, so the type and html flag match the served entry.
    for (const std::string& candidate : {key + ".html", key + "/index.html", std::string("/index.html")}) {
      if ((asset = find(candidate))) {
        key = candidate;
        break;
      }
    }
  }
  if (!asset) std::abort();  // the table always holds the page
  auto body = decompress(*asset);
  if (!body) std::abort();  // the table is built by us; a broken entry is a build fault
  Served s;
  s.key = key;
  s.body = std::move(*body);
  s.content_type = content_type_for(key);
  s.html = ends_with(key, ".html");
  return s;
}

}  // namespace orvix::assets
