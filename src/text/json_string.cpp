#include "text/json_string.h"

#include "text/utf8.h"

namespace orvix::text {
namespace {

// Reads exactly four hex digits of either case from at; for example, "00e9" gives 0xE9. Gives
// nothing if fewer than four characters remain or any of them is not a hex digit.
std::optional<char32_t> hex4(std::string_view s, std::size_t at) {
  if (at + 4 > s.size()) return std::nullopt;
  char32_t v = 0;
  for (std::size_t k = 0; k < 4; ++k) {
    const char c = s[at + k];
    int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    if (d < 0) return std::nullopt;
    v = v * 16 + static_cast<char32_t>(d);
  }
  return v;
}

bool high_surrogate(char32_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool low_surrogate(char32_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

// At `at` (just after "\u"): the code point of one escape or of a pair of
// escapes, and how many characters of `s` it took from `at` on.
std::optional<char32_t> read_unicode_escape(std::string_view s, std::size_t at, std::size_t& used) {
  auto unit = hex4(s, at);
  if (!unit) return std::nullopt;
  used = 4;
  if (high_surrogate(*unit) && at + 10 <= s.size() && s[at + 4] == '\\' && s[at + 5] == 'u') {
    auto low = hex4(s, at + 6);
    if (low && low_surrogate(*low)) {
      used = 10;
      return 0x10000 + ((*unit - 0xD800) << 10) + (*low - 0xDC00);
    }
  }
  if (high_surrogate(*unit) || low_surrogate(*unit)) return U'\uFFFD';
  return *unit;
}

}  // namespace

void replace_lone_surrogates(std::string& s) {
  // The condition i + 1 < size ends the scan at a trailing backslash. Each replacement swaps four
  // characters for four, so the indices stay valid while the string is edited.
  for (std::size_t i = s.find('\\'); i != std::string::npos && i + 1 < s.size(); i = s.find('\\', i)) {
    if (s[i + 1] != 'u') {
      i += 2;  // an escaped backslash starts no escape
      continue;
    }
    std::size_t used = 0;
    // An escape with bad hex gives nothing, and only its backslash and u are skipped. used counts
    // from i + 2, so a pair advances past both escapes.
    auto cp = read_unicode_escape(s, i + 2, used);
    // A lone surrogate (and any \uFFFD) becomes \uFFFD; a pair stays.
    if (cp && used == 4 && *cp == U'\uFFFD') s.replace(i + 2, 4, "FFFD");
    i += 2 + (cp ? used : 0);
  }
}

// limit caps the decoded characters, each literal code point or escape counting one, so a
// surrogate pair escape counts once. When the cap stops decoding early, the prefix is returned
// with complete false: "abc" with limit 2 gives ab, and with limit 3 gives abc with complete true.
// complete is left untouched when nothing is returned.
std::optional<std::string> decode_json_string(std::string_view lit, std::size_t limit, bool& complete) {
  if (lit.size() < 2 || lit.front() != '"' || lit.back() != '"') return std::nullopt;
  const std::string_view s = lit.substr(1, lit.size() - 2);
  std::string out;
  std::size_t chars = 0;
  for (std::size_t i = 0; i < s.size(); ++chars) {
    if (chars == limit) {
      complete = false;
      return out;
    }
    const char c = s[i];
    // A raw control character or an unescaped quote between the outer quotes makes the literal
    // invalid.
    if (static_cast<unsigned char>(c) < 0x20 || c == '"') return std::nullopt;
    if (c != '\\') {
      std::size_t next = i;
      append_utf8(next_code_point(s, next), out);
      i = next;
      continue;
    }
    // A backslash as the last inner character means the closing quote was escaped, so the literal
    // has no end.
    if (i + 1 >= s.size()) return std::nullopt;
    const char e = s[i + 1];
    i += 2;
    switch (e) {
      case '"': out += '"'; break;
      case '\\': out += '\\'; break;
      case '/': out += '/'; break;
      case 'b': out += '\b'; break;
      case 'f': out += '\f'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case 'u': {
        std::size_t used = 0;
        auto cp = read_unicode_escape(s, i, used);
        if (!cp) return std::nullopt;
        append_utf8(*cp, out);
        i += used;
        break;
      }
      default:
        return std::nullopt;
    }
  }
  complete = true;
  return out;
}

}  // namespace orvix::text
