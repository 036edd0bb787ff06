/*
 * Checks the embedded asset table against the key-to-file list the build wrote. Each key must
 * decompress to its source file's exact bytes, and the table must be sorted by key. The CSP's
 * script-src must be 'self' followed by one sorted sha256 hash per .js asset. serve must map
 * request paths to a key, a content type and an html flag, falling back to /index.html.
 */
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "assets/assets.h"

namespace {

// Reads in binary mode so the comparison is byte for byte; a file that cannot be opened reads as
// an empty string rather than an error.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Computes the SHA-256 digest and base64-encodes its 32 bytes. EVP_EncodeBlock writes 44
// characters and a terminator, which fit the zeroed 64-byte buffer.
std::string sha256_b64(const std::string& in) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(in.data()), in.size(), digest);
  unsigned char b64[64] = {};
  EVP_EncodeBlock(b64, digest, SHA256_DIGEST_LENGTH);
  return reinterpret_cast<char*>(b64);
}

// key -> source file, as the build listed them.
std::vector<std::pair<std::string, std::string>> asset_list() {
  std::vector<std::pair<std::string, std::string>> out;
  std::ifstream in(ORVIX_ASSET_LIST);
  std::string line;
  // Each line is key, tab, path; a line without a tab is skipped, and only the first tab splits,
  // so a path may hold more.
  while (std::getline(in, line)) {
    auto tab = line.find('\t');
    if (tab != std::string::npos) out.emplace_back(line.substr(0, tab), line.substr(tab + 1));
  }
  return out;
}

}  // namespace

TEST(Assets, EveryFileDecompressesToItsExactBytes) {
  auto list = asset_list();
  ASSERT_FALSE(list.empty());
  // Table and list must match in count as well as content, so an asset the build did not list also
  // fails.
  EXPECT_EQ(orvix::assets::table().size(), list.size());
  for (const auto& [key, path] : list) {
    const auto* a = orvix::assets::find(key);
    ASSERT_NE(a, nullptr) << key;
    auto bytes = orvix::assets::decompress(*a);
    ASSERT_TRUE(bytes) << key;
    EXPECT_TRUE(*bytes == read_file(path)) << key;
  }
  auto t = orvix::assets::table();
  EXPECT_TRUE(std::is_sorted(t.begin(), t.end(), [](auto& a, auto& b) { return a.key < b.key; }));
}

TEST(Assets, ScriptSrcIsSelfThenTheSortedScriptHashes) {
  std::vector<std::string> expected;
  for (const auto& [key, path] : asset_list())
    if (key.size() > 3 && key.substr(key.size() - 3) == ".js") expected.push_back("'sha256-" + sha256_b64(read_file(path)) + "'");
  std::sort(expected.begin(), expected.end());
  std::string script_src = "'self'";
  for (const auto& h : expected) script_src += " " + h;
  EXPECT_EQ(std::string(orvix::assets::csp()),
            "default-src 'self'; script-src " + script_src +
                "; style-src 'self'; img-src 'self' data: blob:; connect-src 'none'; base-uri 'none'; form-action 'none'");
}

// The fallback to /index.html covers the empty path, client routes, directory-like paths,
// traversal and undecodable escapes. A trailing slash after a file still finds that file, and %2E
// is decoded before lookup.
TEST(Assets, ServingRule) {
  struct Case {
    const char* path;
    const char* key;
    const char* type;
  } cases[] = {
      {"/", "/index.html", "text/html"},
      {"", "/index.html", "text/html"},
      {"/index.html", "/index.html", "text/html"},
      {"/app-config.js", "/app-config.js", "text/javascript"},
      {"/settings", "/index.html", "text/html"},
      {"/app-config.js/", "/app-config.js", "text/javascript"},
      {"/lib/", "/index.html", "text/html"},
      {"/app-config%2Ejs", "/app-config.js", "text/javascript"},
      {"/../../etc/passwd", "/index.html", "text/html"},
      {"/%ff%fe", "/index.html", "text/html"},
      {"/vendor/katex.min.js", "/vendor/katex.min.js", "text/javascript"},
      {"/assets/fonts/be-vietnam-pro-400-vietnamese.woff2", "/assets/fonts/be-vietnam-pro-400-vietnamese.woff2", "font/woff2"},
  };
  for (const auto& c : cases) {
    auto s = orvix::assets::serve(c.path);
    EXPECT_EQ(s.key, c.key) << c.path;
    EXPECT_EQ(s.content_type, c.type) << c.path;
    // The html flag follows the served key, so every fallback to /index.html is flagged too.
    EXPECT_EQ(s.html, std::string(c.key).ends_with(".html")) << c.path;
  }
}

TEST(Assets, PercentEncodedSlashIsDecodedBeforeLookup) {
  ASSERT_NE(orvix::assets::find("/lib/chat.js"), nullptr);
  EXPECT_EQ(orvix::assets::serve("/lib%2Fchat.js").key, "/lib/chat.js");
}
