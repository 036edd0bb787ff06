/*
 * Parses URL strings into Url records with the state machine of the WHATWG URL Standard.
 * parse_against checks the input is UTF-8 and strips it, then Parser::run reads it byte by byte
 * through the St states. Each state fills url_ or the local buffer, segment list and query, and
 * these are joined into the path and query at the end. parse_host routes a host to the IPv6,
 * opaque, IPv4 or domain parser, the last through ICU's UTS #46 mapping. Url's own methods turn
 * the record back into href and origin strings.
 */
#include "url/url.h"

#include <unicode/uidna.h>

#include <array>
#include <cstdlib>
#include <memory>
#include <vector>

#include "text/utf8.h"

namespace orvix::url {
namespace {

// What at() returns outside the input, including before its start; it differs from every byte
// value 0 to 255.
constexpr int kEof = -1;

bool is_alpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(int c) { return c >= '0' && c <= '9'; }
bool is_hex(int c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
// Assumes is_hex already held; letters of either case map through lower, so 'B' gives 11.
int hex_value(int c) {
  if (is_digit(c)) return c - '0';
  return lower(static_cast<char>(c)) - 'a' + 10;
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = lower(c);
  return out;
}

bool is_special_scheme(std::string_view s) {
  return s == "http" || s == "https" || s == "ws" || s == "wss" || s == "ftp" || s == "file";
}

// Percent-encode sets, as predicates on one byte. Every byte above 0x7E
// (all of UTF-8's multi-byte sequences) is in each of them.
bool in_c0_set(unsigned char c) { return c < 0x20 || c > 0x7E; }
// The sets nest: fragment and query each extend the C0 set, path extends query, and userinfo
// extends path.
bool in_fragment_set(unsigned char c) {
  return in_c0_set(c) || c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
}
bool in_query_set(unsigned char c) {
  return in_c0_set(c) || c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
}
bool in_special_query_set(unsigned char c) { return in_query_set(c) || c == '\''; }
bool in_path_set(unsigned char c) {
  return in_query_set(c) || c == '?' || c == '`' || c == '{' || c == '}';
}
bool in_userinfo_set(unsigned char c) {
  return in_path_set(c) || c == '/' || c == ':' || c == ';' || c == '=' || c == '@' ||
         (c >= '[' && c <= '^') || c == '|';
}

template <class Pred>
void percent_encode(std::string& out, unsigned char c, Pred in_set) {
  // Upper-case hex: byte 0xC3 becomes "%C3", and a space under the fragment set becomes "%20".
  static constexpr char kHex[] = "0123456789ABCDEF";
  if (in_set(c)) {
    out += '%';
    out += kHex[c >> 4];
    out += kHex[c & 15];
  } else {
    out += static_cast<char>(c);
  }
}

std::string percent_decode(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  for (size_t i = 0; i < in.size(); ++i) {
    // A '%' without two hex digits after it is copied as it is, so "%zz" stays while "%41" becomes
    // "A"; the result may not be UTF-8, which parse_host checks.
    if (in[i] == '%' && i + 2 < in.size() && is_hex(in[i + 1]) && is_hex(in[i + 2])) {
      out += static_cast<char>(hex_value(in[i + 1]) * 16 + hex_value(in[i + 2]));
      i += 2;
    } else {
      out += in[i];
    }
  }
  return out;
}

// ---- IPv4 ----------------------------------------------------------------

std::vector<std::string_view> split(std::string_view s, char separator) {
  // Empty parts are kept and at least one part is always returned, so callers may call back():
  // "a..b" gives {"a", "", "b"} and "" gives {""}.
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (;;) {
    size_t at = s.find(separator, start);
    if (at == std::string_view::npos) {
      parts.push_back(s.substr(start));
      return parts;
    }
    parts.push_back(s.substr(start, at - start));
    start = at + 1;
  }
}

// Values above 2^32 saturate: anything that large fails later anyway.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view in) {
  if (in.empty()) return std::nullopt;
  int radix = 10;
  // "0x" or "0X" means hex, and a leading 0 with more after it means octal; "08" fails on the 8,
  // while a bare "0x" leaves nothing and reads as 0.
  if (in.size() >= 2 && in[0] == '0' && (in[1] == 'x' || in[1] == 'X')) {
    in.remove_prefix(2);
    radix = 16;
  } else if (in.size() >= 2 && in[0] == '0') {
    in.remove_prefix(1);
    radix = 8;
  }
  if (in.empty()) return 0;
  std::uint64_t value = 0;
  constexpr std::uint64_t kCap = std::uint64_t{1} << 40;
  for (char c : in) {
    int d;
    if (radix == 16) {
      if (!is_hex(c)) return std::nullopt;
      d = hex_value(c);
    } else {
      if (!is_digit(c)) return std::nullopt;
      d = c - '0';
      if (d >= radix) return std::nullopt;
    }
    value = value * radix + d;
    // Capping at 2^40 keeps value * radix within 64 bits, and since parse_ipv4's largest limit is
    // 2^32, a capped value always fails there.
    if (value > kCap) value = kCap;
  }
  return value;
}

bool ends_in_a_number(std::string_view s) {
  auto parts = split(s, '.');
  // One trailing dot is ignored: "1.2.3.4." is judged by "4". A lone "." leaves one empty part and
  // fails, since parse_ipv4_number rejects "".
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  std::string_view last = parts.back();
  if (!last.empty()) {
    bool digits = true;
    for (char c : last) digits = digits && is_digit(c);
    if (digits) return true;
  }
  // Not all digits: the label counts only if it parses as a number, so "0x1f" does and "com" does
  // not.
  return parse_ipv4_number(last).has_value();
}

std::optional<std::string> parse_ipv4(std::string_view s) {
  auto parts = split(s, '.');
  // Only one trailing dot is dropped; any other empty part reaches parse_ipv4_number and fails.
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::nullopt;
  std::vector<std::uint64_t> numbers;
  for (auto part : parts) {
    auto n = parse_ipv4_number(part);
    if (!n) return std::nullopt;
    numbers.push_back(*n);
  }
  for (size_t i = 0; i + 1 < numbers.size(); ++i)
    if (numbers[i] > 255) return std::nullopt;
  const std::uint64_t limit = std::uint64_t{1} << (8 * (5 - numbers.size()));
  if (numbers.back() >= limit) return std::nullopt;
  std::uint64_t ipv4 = numbers.back();
  for (size_t i = 0; i + 1 < numbers.size(); ++i) ipv4 += numbers[i] << (8 * (3 - i));
  return std::to_string((ipv4 >> 24) & 255) + "." + std::to_string((ipv4 >> 16) & 255) + "." +
         std::to_string((ipv4 >> 8) & 255) + "." + std::to_string(ipv4 & 255);
}

// ---- IPv6 ----------------------------------------------------------------

std::optional<std::array<std::uint16_t, 8>> parse_ipv6(std::string_view in) {
  std::array<std::uint16_t, 8> address{};
  int piece = 0;
  // compress is the piece index where "::" stood, or -1; the pieces parsed after it are moved to
  // the end below.
  int compress = -1;
  size_t p = 0;
  auto at = [&](size_t i) -> int { return i < in.size() ? static_cast<unsigned char>(in[i]) : kEof; };

  // A leading colon must be "::"; ":1" fails.
  if (at(p) == ':') {
    if (at(p + 1) != ':') return std::nullopt;
    p += 2;
    ++piece;
    compress = piece;
  }
  while (at(p) != kEof) {
    if (piece == 8) return std::nullopt;
    if (at(p) == ':') {
      if (compress != -1) return std::nullopt;
      ++p;
      ++piece;
      compress = piece;
      continue;
    }
    unsigned value = 0;
    int length = 0;
    // At most four hex digits go into one piece; a fifth is left for the checks below, where it
    // fails.
    while (length < 4 && is_hex(at(p))) {
      value = value * 16 + hex_value(at(p));
      ++p;
      ++length;
    }
    if (at(p) == '.') {
      if (length == 0) return std::nullopt;
      // A '.' after the digits starts a dotted IPv4 tail: the pointer steps back to reread the
      // digits as decimal, and two free pieces are needed, hence piece <= 6.
      p -= length;
      if (piece > 6) return std::nullopt;
      int numbers_seen = 0;
      while (at(p) != kEof) {
        int ipv4_piece = -1;
        if (numbers_seen > 0) {
          if (at(p) == '.' && numbers_seen < 4)
            ++p;
          else
            return std::nullopt;
        }
        if (!is_digit(at(p))) return std::nullopt;
        while (is_digit(at(p))) {
          int number = at(p) - '0';
          // Once a number is 0, any further digit fails, so "01" is rejected.
          if (ipv4_piece == -1)
            ipv4_piece = number;
          else if (ipv4_piece == 0)
            return std::nullopt;
          else
            ipv4_piece = ipv4_piece * 10 + number;
          if (ipv4_piece > 255) return std::nullopt;
          ++p;
        }
        // Each two numbers fill one piece: "1.2" gives 0x0102.
        address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return std::nullopt;
      break;
    } else if (at(p) == ':') {
      ++p;
      // A single trailing colon ends the input and fails.
      if (at(p) == kEof) return std::nullopt;
    } else if (at(p) != kEof) {
      return std::nullopt;
    }
    address[piece] = static_cast<std::uint16_t>(value);
    ++piece;
  }
  if (compress != -1) {
    // The pieces written since compress are swapped to the end: "::1" has compress 1 and
    // address[1] = 1, so one swap moves the 1 to address[7].
    int swaps = piece - compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return std::nullopt;
  }
  return address;
}

std::string serialize_ipv6(const std::array<std::uint16_t, 8>& a) {
  // The first longest run of two or more zero pieces is compressed.
  int best = -1, best_len = 1;
  for (int i = 0; i < 8;) {
    if (a[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && a[j] == 0) ++j;
    if (j - i > best_len) {
      best = i;
      best_len = j - i;
    }
    i = j;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "[";
  // ignore0 skips the rest of the compressed run. [2001, db8, 0, 0, 0, 0, 0, 1] gives "2001:db8:",
  // then ":" at index 2, the zeros skipped, then "1": "[2001:db8::1]". All zeros give "[::]".
  bool ignore0 = false;
  for (int i = 0; i < 8; ++i) {
    if (ignore0 && a[i] == 0) continue;
    ignore0 = false;
    if (i == best) {
      out += (i == 0) ? "::" : ":";
      ignore0 = true;
      continue;
    }
    std::string piece;
    unsigned v = a[i];
    // Hex without leading zeros; the do-while still writes "0" for a zero piece.
    do {
      piece.insert(piece.begin(), kHex[v & 15]);
      v >>= 4;
    } while (v);
    out += piece;
    if (i != 7) out += ':';
  }
  out += ']';
  return out;
}

// ---- hosts ---------------------------------------------------------------

bool forbidden_host_byte(unsigned char c) {
  // Bytes an opaque host may not hold; forbidden_domain_byte adds the C0 controls, '%' and DEL for
  // domains.
  switch (c) {
    case 0x00: case 0x09: case 0x0A: case 0x0D: case ' ': case '#': case '/': case ':':
    case '<': case '>': case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
      return true;
    default:
      return false;
  }
}

bool forbidden_domain_byte(unsigned char c) {
  return forbidden_host_byte(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

struct IdnaCloser {
  void operator()(UIDNA* p) const { uidna_close(p); }
};

const UIDNA* uts46() {
  // Shared and immutable once opened; ICU's UTS #46 object is thread-safe.
  static const std::unique_ptr<UIDNA, IdnaCloser> idna = [] {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UIDNA, IdnaCloser> p(uidna_openUTS46(
        UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII |
            UIDNA_NONTRANSITIONAL_TO_UNICODE,
        &status));
    if (U_FAILURE(status)) std::abort();
    return p;
  }();
  return idna.get();
}

std::optional<std::string> domain_to_ascii(const std::string& domain) {
  // ASCII with no punycode label: lower-casing is all UTS #46 would do.
  bool ascii = true;
  for (unsigned char c : domain) ascii = ascii && c < 0x80;
  bool has_ace = false;
  if (ascii) {
    std::string low = ascii_lower(domain);
    // An ASCII name with an "xn--" label still goes through ICU, so the label is checked rather
    // than just lower-cased.
    for (auto label : split(low, '.')) has_ace = has_ace || label.substr(0, 4) == "xn--";
    if (!has_ace) return low;
  }
  UIDNAInfo info = UIDNA_INFO_INITIALIZER;
  UErrorCode status = U_ZERO_ERROR;
  // First guess at the size; on U_BUFFER_OVERFLOW_ERROR ICU reports the needed length in len, and
  // the call is repeated with len + 1 bytes and fresh status and info.
  std::string out(domain.size() * 4 + 64, '\0');
  int32_t len = uidna_nameToASCII_UTF8(uts46(), domain.data(), static_cast<int32_t>(domain.size()),
                                       out.data(), static_cast<int32_t>(out.size()), &info, &status);
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    status = U_ZERO_ERROR;
    info = UIDNA_INFO_INITIALIZER;
    out.assign(static_cast<size_t>(len) + 1, '\0');
    len = uidna_nameToASCII_UTF8(uts46(), domain.data(), static_cast<int32_t>(domain.size()),
                                 out.data(), static_cast<int32_t>(out.size()), &info, &status);
  }
  if (U_FAILURE(status)) return std::nullopt;
  // CheckHyphens and VerifyDnsLength are off for URLs.
  constexpr uint32_t kIgnored = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
  // Any error outside the hyphen and length checks rejects the domain.
  if ((info.errors & ~kIgnored) != 0) return std::nullopt;
  out.resize(static_cast<size_t>(len));
  if (out.empty()) return std::nullopt;
  return out;
}

std::optional<std::string> parse_opaque_host(std::string_view in) {
  for (unsigned char c : in)
    if (forbidden_host_byte(c)) return std::nullopt;
  std::string out;
  for (unsigned char c : in) percent_encode(out, c, in_c0_set);
  return out;
}

bool is_windows_drive_letter(std::string_view s, bool normalized_only) {
  // normalized_only accepts only ':' as the second byte; otherwise "C|" counts as a drive letter
  // too.
  return s.size() == 2 && is_alpha(s[0]) && (s[1] == ':' || (!normalized_only && s[1] == '|'));
}

// Compared case-blind, so "%2E" is a single dot as well.
bool single_dot(std::string_view s) { return s == "." || ascii_lower(s) == "%2e"; }
bool double_dot(std::string_view s) {
  std::string l = ascii_lower(s);
  return l == ".." || l == ".%2e" || l == "%2e." || l == "%2e%2e";
}

// Whether the text from here on starts with a drive letter ("C:" or "C|")
// followed by nothing else of the path segment.
bool starts_with_windows_drive_letter(std::string_view s) {
  return s.size() >= 2 && is_windows_drive_letter(s.substr(0, 2), false) &&
         (s.size() == 2 || s[2] == '/' || s[2] == '\\' || s[2] == '?' || s[2] == '#');
}

// A serialised hierarchical path back as its segments: "/a/b" is {"a", "b"},
// "/" is {""}, "" is {}.
std::vector<std::string> path_segments(const std::string& path) {
  std::vector<std::string> segments;
  if (path.empty()) return segments;
  // Drops the leading '/', which a non-empty path is assumed to have.
  for (auto s : split(std::string_view(path).substr(1), '/')) segments.emplace_back(s);
  return segments;
}

enum class St {
  SchemeStart, Scheme, NoScheme, SpecialRelativeOrAuthority, PathOrAuthority, Relative, RelativeSlash,
  SpecialAuthoritySlashes, SpecialAuthorityIgnoreSlashes, Authority, Host, Port, File, FileSlash, FileHost,
  PathStart, Path, OpaquePath, Query, Fragment,
};

// One parser per input. p_ is signed, so a state can step back to -1 and the loop's increment
// rereads from byte 0. url_ is built as it goes and moved out by run().
class Parser {
 public:
  Parser(std::string in, const Url* base) : in_(std::move(in)), base_(base) {}

  std::optional<Url> run() {
    St state = St::SchemeStart;
    std::string buffer;
    // buffer collects the token of the current state; the flags track the userinfo '@', IPv6
    // brackets and the user/password ':'.
    bool at_sign_seen = false, inside_brackets = false, password_token_seen = false;
    std::vector<std::string> segments;
    std::string query;
    bool has_query = false;

    // A state that wants the current byte reread in its next state decrements p_. The loop stops
    // once the kEof at in_.size() is handled without a step back, so the end is seen after every
    // such chain.
    for (p_ = 0;; ++p_) {
      const int c = at(p_);
      switch (state) {
        case St::SchemeStart:
          if (is_alpha(c)) {
            buffer += lower(static_cast<char>(c));
            state = St::Scheme;
          } else {
            state = St::NoScheme;
            // No letter first: NoScheme rereads the same byte.
            --p_;
          }
          break;

        case St::Scheme:
          if (is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.') {
            buffer += lower(static_cast<char>(c));
          } else if (c == ':') {
            url_.scheme = buffer;
            buffer.clear();
            if (url_.scheme == "file") {
              state = St::File;
            } else if (special() && base_ && base_->scheme == url_.scheme) {
              state = St::SpecialRelativeOrAuthority;
            } else if (special()) {
              state = St::SpecialAuthoritySlashes;
            } else if (at(p_ + 1) == '/') {
              state = St::PathOrAuthority;
              ++p_;
            } else {
              // Anything else is opaque: for "mailto:a@b" the path is "a@b".
              url_.opaque_path = true;
              state = St::OpaquePath;
            }
          } else {
            // No scheme after all: the whole input is relative to the base.
            buffer.clear();
            state = St::NoScheme;
            p_ = -1;
          }
          break;

        case St::NoScheme:
          // Without a base, or against an opaque base with anything but a fragment, relative input
          // fails.
          if (!base_ || (base_->opaque_path && c != '#')) return std::nullopt;
          if (base_->opaque_path) {
            url_.scheme = base_->scheme;
            url_.path = base_->path;
            url_.opaque_path = true;
            // "#x" against an opaque base keeps the base's path and query; the '#' is consumed and
            // the rest becomes the fragment.
            take_query(base_->query, query, has_query);
            url_.fragment = "";
            state = St::Fragment;
          } else {
            state = base_->scheme == "file" ? St::File : St::Relative;
            --p_;
          }
          break;

        case St::Relative:
          url_.scheme = base_->scheme;
          // Only a slash (or backslash in special schemes) leaves the base's authority behind; any
          // other byte keeps it and starts from the base's path.
          if (c == '/' || (special() && c == '\\')) {
            state = St::RelativeSlash;
            break;
          }
          take_authority();
          state = from_base_path(c, segments, query, has_query);
          break;

        case St::RelativeSlash:
          // A second slash means an authority follows; a single slash means an absolute path under
          // the base's authority.
          if (special() && (c == '/' || c == '\\')) {
            state = St::SpecialAuthorityIgnoreSlashes;
          } else if (c == '/') {
            state = St::Authority;
          } else {
            take_authority();
            state = St::Path;
            --p_;
          }
          break;

        case St::SpecialRelativeOrAuthority:
        case St::SpecialAuthoritySlashes:
          // Both slashes are skipped together. Otherwise SpecialRelativeOrAuthority falls back to
          // Relative, and SpecialAuthoritySlashes goes on to the authority anyway, so
          // "http:example.com" reads example.com as the host.
          if (c == '/' && at(p_ + 1) == '/') {
            state = St::SpecialAuthorityIgnoreSlashes;
            ++p_;
          } else {
            state = state == St::SpecialRelativeOrAuthority ? St::Relative : St::SpecialAuthorityIgnoreSlashes;
            --p_;
          }
          break;

        case St::SpecialAuthorityIgnoreSlashes:
          // Any number of slashes or backslashes before the authority is skipped.
          if (c != '/' && c != '\\') {
            state = St::Authority;
            --p_;
          }
          break;

        case St::PathOrAuthority:
          if (c == '/') {
            state = St::Authority;
          } else {
            state = St::Path;
            --p_;
          }
          break;

        case St::Authority:
          if (c == '@') {
            // A later '@' means the earlier ones belonged to the user info. For "a@b@h" the second
            // '@' turns buffer "b" into "%40b", giving username "a%40b". The first ':' splits
            // username from password, and any later ':' is encoded into the password.
            if (at_sign_seen) buffer.insert(0, "%40");
            at_sign_seen = true;
            for (unsigned char b : buffer) {
              if (b == ':' && !password_token_seen) {
                password_token_seen = true;
                continue;
              }
              percent_encode(password_token_seen ? url_.password : url_.username, b, in_userinfo_set);
            }
            buffer.clear();
          } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special() && c == '\\')) {
            if (at_sign_seen && buffer.empty()) return std::nullopt;
            p_ -= static_cast<long>(buffer.size()) + 1;
            buffer.clear();
            state = St::Host;
          } else {
            buffer += static_cast<char>(c);
          }
          break;

        case St::Host:
          // A ':' inside brackets belongs to an IPv6 address; outside them it ends the host and
          // starts the port.
          if (c == ':' && !inside_brackets) {
            if (buffer.empty()) return std::nullopt;
            auto host = parse_host(buffer, special());
            if (!host) return std::nullopt;
            url_.host = std::move(*host);
            buffer.clear();
            state = St::Port;
          } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special() && c == '\\')) {
            --p_;
            if (special() && buffer.empty()) return std::nullopt;
            auto host = parse_host(buffer, special());
            if (!host) return std::nullopt;
            url_.host = std::move(*host);
            buffer.clear();
            state = St::PathStart;
          } else {
            if (c == '[') inside_brackets = true;
            if (c == ']') inside_brackets = false;
            buffer += static_cast<char>(c);
          }
          break;

        case St::Port:
          if (is_digit(c)) {
            buffer += static_cast<char>(c);
          } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special() && c == '\\')) {
            if (!buffer.empty()) {
              std::uint32_t port = 0;
              for (char d : buffer) {
                port = port * 10 + (d - '0');
                if (port > 65535) return std::nullopt;
              }
              if (default_port(url_.scheme) == port)
                url_.port.reset();
              else
                url_.port = static_cast<std::uint16_t>(port);
              buffer.clear();
            }
            state = St::PathStart;
            --p_;
          } else {
            return std::nullopt;
          }
          break;

        case St::File:
          url_.scheme = "file";
          // A file URL always has a host, empty unless set below.
          url_.host = "";
          if (c == '/' || c == '\\') {
            state = St::FileSlash;
          } else if (base_ && base_->scheme == "file") {
            url_.host = base_->host;
            state = from_base_path(c, segments, query, has_query);
          } else {
            state = St::Path;
            --p_;
          }
          break;

        case St::FileSlash:
          if (c == '/' || c == '\\') {
            state = St::FileHost;
            break;
          }
          if (base_ && base_->scheme == "file") {
            url_.host = base_->host;
            // "/x" against a path on a drive stays on that drive.
            const auto base_segments = path_segments(base_->path);
            if (!starts_with_windows_drive_letter(rest()) && !base_segments.empty() &&
                is_windows_drive_letter(base_segments[0], true))
              segments.push_back(base_segments[0]);
          }
          state = St::Path;
          --p_;
          break;

        case St::FileHost:
          if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
            --p_;
            if (is_windows_drive_letter(buffer, false)) {
              state = St::Path;  // the buffer becomes the first path segment
            } else if (buffer.empty()) {
              url_.host = "";
              state = St::PathStart;
            } else {
              auto host = parse_host(buffer, true);
              if (!host) return std::nullopt;
              if (*host == "localhost") host = "";
              url_.host = std::move(*host);
              buffer.clear();
              state = St::PathStart;
            }
          } else {
            buffer += static_cast<char>(c);
          }
          break;

        case St::PathStart:
          // A leading slash (or backslash in special schemes) is eaten; any other byte is reread
          // by Path.
          if (special()) {
            state = St::Path;
            if (c != '/' && c != '\\') --p_;
          } else if (c == '?') {
            has_query = true;
            state = St::Query;
          } else if (c == '#') {
            url_.fragment = "";
            state = St::Fragment;
          } else if (c != kEof) {
            state = St::Path;
            if (c != '/') --p_;
          }
          break;

        case St::Path:
          if (c == kEof || c == '/' || (special() && c == '\\') || c == '?' || c == '#') {
            const bool slash = c == '/' || (special() && c == '\\');
            // ".." drops the last segment, and at the end of the path leaves an empty one, so
            // "/a/b/.." gives "/a/". A "." at the end does likewise, and inside the path it
            // vanishes, so "/a/./b" gives "/a/b".
            if (double_dot(buffer)) {
              shorten(segments);
              if (!slash) segments.emplace_back();
            } else if (single_dot(buffer) && !slash) {
              segments.emplace_back();
            } else if (!single_dot(buffer)) {
              // The first segment of a file path has its drive letter normalised: "C|" becomes
              // "C:".
              if (url_.scheme == "file" && segments.empty() && is_windows_drive_letter(buffer, false))
                buffer[1] = ':';
              // An empty buffer still pushes a segment, so "/a//b" keeps its empty segment.
              segments.push_back(buffer);
            }
            buffer.clear();
            if (c == '?') {
              has_query = true;
              state = St::Query;
            }
            if (c == '#') {
              url_.fragment = "";
              state = St::Fragment;
            }
          } else {
            percent_encode(buffer, static_cast<unsigned char>(c), in_path_set);
          }
          break;

        case St::OpaquePath:
          if (c == '?') {
            has_query = true;
            state = St::Query;
          } else if (c == '#') {
            url_.fragment = "";
            state = St::Fragment;
          } else if (c != kEof) {
            // An opaque path is encoded straight into url_.path, and the rebuild after the loop
            // leaves it alone.
            percent_encode(url_.path, static_cast<unsigned char>(c), in_c0_set);
          }
          break;

        case St::Query:
          if (c == kEof || c == '#') {
            // Query bytes wait in buffer until '#' or the end and are then encoded in one pass;
            // special schemes also encode '\''.
            for (unsigned char b : buffer)
              percent_encode(query, b, special() ? in_special_query_set : in_query_set);
            buffer.clear();
            if (c == '#') {
              url_.fragment = "";
              state = St::Fragment;
            }
          } else {
            buffer += static_cast<char>(c);
          }
          break;

        case St::Fragment:
          // Every state that enters Fragment first sets url_.fragment to "", so the dereference is
          // valid.
          if (c != kEof) percent_encode(*url_.fragment, static_cast<unsigned char>(c), in_fragment_set);
          break;
      }
      if (p_ >= static_cast<long>(in_.size())) break;
    }

    if (!url_.opaque_path) {
      url_.path.clear();
      // Segments back to a path: {} gives "" and {""} gives "/".
      for (const auto& s : segments) url_.path += "/" + s;
    }
    // A query is stored only when a '?' was read or the base's query was taken.
    if (has_query) url_.query = std::move(query);
    return std::move(url_);
  }

 private:
  int at(long i) const {
    // Negative and past-the-end positions both read as kEof, so the step back to -1 and lookahead
    // at the end need no checks.
    return i >= 0 && i < static_cast<long>(in_.size()) ? static_cast<unsigned char>(in_[i]) : kEof;
  }
  bool special() const { return is_special_scheme(url_.scheme); }
  std::string_view rest() const { return std::string_view(in_).substr(static_cast<size_t>(p_)); }

  // The base's user info, host and port.
  void take_authority() {
    url_.username = base_->username;
    url_.password = base_->password;
    url_.host = base_->host;
    url_.port = base_->port;
  }
  // nullopt gives no query, while "" gives an empty but present one, which href writes as a bare
  // "?".
  static void take_query(const std::optional<std::string>& from, std::string& query, bool& has_query) {
    has_query = from.has_value();
    query = from.value_or("");
  }
  // Past the base's authority: its path and query, and the state in which
  // the input changes them.
  St from_base_path(int c, std::vector<std::string>& segments, std::string& query, bool& has_query) {
    // Against base path "/a/b" with query "x", input "c" drops the query and shortens to ["a"],
    // then Path rereads "c": "/a/c". Input "?y" keeps the segments and starts an empty query.
    segments = path_segments(base_->path);
    take_query(base_->query, query, has_query);
    if (c == '?') {
      take_query("", query, has_query);
      return St::Query;
    }
    if (c == '#') {
      url_.fragment = "";
      return St::Fragment;
    }
    if (c == kEof) return St::Path;  // nothing follows: the base's own
    take_query(std::nullopt, query, has_query);
    // In a file URL a drive letter starts the path afresh.
    if (url_.scheme == "file" && starts_with_windows_drive_letter(rest()))
      segments.clear();
    else
      shorten(segments);
    --p_;
    return St::Path;
  }

  void shorten(std::vector<std::string>& segments) const {
    if (url_.scheme == "file" && segments.size() == 1 && is_windows_drive_letter(segments[0], true))
      return;
    if (!segments.empty()) segments.pop_back();
  }

  std::string in_;
  const Url* base_;
  long p_ = 0;
  Url url_;
};

std::optional<Url> parse_against(std::string_view input, const Url* base) {
  if (!text::valid_utf8(input)) return std::nullopt;
  size_t b = 0, e = input.size();
  while (b < e && static_cast<unsigned char>(input[b]) <= 0x20) ++b;
  while (e > b && static_cast<unsigned char>(input[e - 1]) <= 0x20) --e;
  std::string cleaned;
  cleaned.reserve(e - b);
  for (size_t i = b; i < e; ++i)
    if (input[i] != '\t' && input[i] != '\n' && input[i] != '\r') cleaned += input[i];
  return Parser(std::move(cleaned), base).run();
}

}  // namespace

std::optional<std::uint16_t> default_port(std::string_view scheme) {
  // Schemes not listed here, file among them, have no default port.
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

std::optional<std::string> parse_host(std::string_view input, bool special) {
  // A bracketed host must be a valid IPv6 address and comes back in its compressed form with
  // brackets.
  if (!input.empty() && input.front() == '[') {
    if (input.back() != ']') return std::nullopt;
    auto a = parse_ipv6(input.substr(1, input.size() - 2));
    if (!a) return std::nullopt;
    return serialize_ipv6(*a);
  }
  if (!special) return parse_opaque_host(input);
  // A special host is percent-decoded, checked as UTF-8 and mapped to ASCII before the
  // forbidden-byte check.
  std::string domain = percent_decode(input);
  if (domain.empty() || !text::valid_utf8(domain)) return std::nullopt;
  auto ascii = domain_to_ascii(domain);
  if (!ascii) return std::nullopt;
  for (unsigned char c : *ascii)
    if (forbidden_domain_byte(c)) return std::nullopt;
  if (ends_in_a_number(*ascii)) return parse_ipv4(*ascii);
  return ascii;
}

std::optional<Url> parse(std::string_view input) { return parse_against(input, nullptr); }

std::optional<Url> parse(std::string_view input, const Url& base) { return parse_against(input, &base); }

bool Url::special() const { return is_special_scheme(scheme); }

std::string Url::host_port() const {
  std::string out = host.value_or("");
  // The port is present only when it differs from the scheme's default, since Port drops a default
  // one.
  if (port) out += ":" + std::to_string(*port);
  return out;
}

std::optional<std::uint16_t> Url::port_or_default() const {
  if (port) return port;
  return default_port(scheme);
}

std::string Url::origin() const {
  if (scheme == "blob") {
    auto inner = parse(path);
    if (inner && (inner->scheme == "http" || inner->scheme == "https")) return inner->origin();
    return "null";
  }
  if (scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp")
    return scheme + "://" + host_port();
  return "null";
}

std::string Url::href_without_fragment() const {
  std::string out = scheme + ":";
  if (host) {
    out += "//";
    if (!username.empty() || !password.empty()) {
      out += username;
      if (!password.empty()) out += ":" + password;
      out += "@";
    }
    out += host_port();
  } else if (!opaque_path && path.size() > 1 && path[0] == '/' && path[1] == '/') {
    out += "/.";  // keeps "//x" from reading as an authority
  }
  out += path;
  if (query) out += "?" + *query;
  return out;
}

std::string Url::href() const {
  std::string out = href_without_fragment();
  if (fragment) out += "#" + *fragment;
  return out;
}

}  // namespace orvix::url
