// Decoding page bodies: the label table, the byte order mark and the tables
// of the single-byte encodings.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

#include "text/charset.h"
#include "text/utf8.h"

namespace {

using namespace std::string_literals;
using orvix::text::decode_with_label;
using orvix::text::encoding_for_label;

TEST(Charset, Labels) {
  const std::pair<const char*, const char*> cases[] = {
      {"utf-8", "UTF-8"},           {"UTF8", "UTF-8"},          {" \t latin1\n", "windows-1252"},
      {"ISO-8859-1", "windows-1252"}, {"us-ascii", "windows-1252"}, {"Windows-1258", "windows-1258"},
      {"cp1258", "windows-1258"},   {"iso-8859-9", "windows-1254"}, {"tis-620", "windows-874"},
      {"gb2312", "GBK"},            {"big5-hkscs", "Big5"},     {"sjis", "Shift_JIS"},
      {"ks_c_5601-1987", "EUC-KR"}, {"utf-16", "UTF-16LE"},     {"unicodefffe", "UTF-16BE"},
      {"iso-2022-kr", "replacement"}, {"koi8-ru", "KOI8-U"},    {"x-user-defined", "x-user-defined"},
  };
  for (const auto& [label, encoding] : cases) {
    SCOPED_TRACE(label);
    auto e = encoding_for_label(label);
    ASSERT_TRUE(e.has_value());
    EXPECT_EQ(*e, encoding);
  }
  for (const char* unknown : {"", "utf-7", "latin-1", "windows1252", "utf 8", "\"utf-8\"", "x"}) {
    SCOPED_TRACE(unknown);
    EXPECT_FALSE(encoding_for_label(unknown).has_value());
  }
}

TEST(Charset, DecodingTable) {
  struct Case {
    std::string bytes;
    const char* label;
    std::string text;
  };
  const Case cases[] = {
      // latin1 is windows-1252: 0x80 is the euro sign.
      {"\x80 caf\xe9", "latin1", "€ café"},
      {"\x81\x8d", "iso-8859-1", "\xc2\x81\xc2\x8d"},
      // windows-1258: combining marks at 0xD2 and 0xDE, đ at 0xF0.
      {"Vi\xea\xd2t \xf0", "Windows-1258", "Viê\xcc\x89t đ"},
      // A byte order mark wins over the label and is removed.
      {"\xff\xfeH\0i\0"s, "windows-1252", "Hi"},
      {"\xfe\xff\0H\0i"s, "utf-8", "Hi"},
      {"\xef\xbb\xbfHi", "windows-1252", "Hi"},
      {"\xff\xfe", "", ""},
      // Unknown or missing labels decode as UTF-8, malformed bytes become U+FFFD.
      {"Ti\xe1\xba\xbfng", "no-such-label", "Tiếng"},
      {"a\xff\xfe" "b", "", "a\xef\xbf\xbd\xef\xbf\xbd" "b"},
      {"cut \xe1\xba", "", "cut \xef\xbf\xbd"},
      // UTF-16: a lone surrogate and an odd byte left over.
      {"\x3d\xd8" "A\0"s, "utf-16le", "\xef\xbf\xbd" "A"},
      {"A\0B"s, "utf-16le", "A\xef\xbf\xbd"},
      {"\x3d\xd8\x00\xde"s, "utf-16le", "😀"},
      // Where the standard differs from ICU's own tables.
      {"\xaa", "windows-1253", "\xef\xbf\xbd"},
      {"\xca", "windows-1255", "\xd6\xba"},
      {"\xdb\xfc", "windows-874", "\xef\xbf\xbd\xef\xbf\xbd"},
      {"\xae\xbe", "koi8-u", "ўЎ"},
      {"\xa4\xaa\xde", "iso-8859-16", "€ȘȚ"},
      {"\x80\xff", "x-user-defined", "\xef\x9e\x80\xef\x9f\xbf"},
      {"x", "replacement", "\xef\xbf\xbd"},
      {"", "replacement", ""},
      // Multi-byte encodings through ICU.
      {"\xc4\xe3\xba\xc3", "gbk", "你好"},
      // GBK and gb18030 share the standard's decoder: 0x80 is the euro sign,
      // 0xA3 0xA0 the ideographic space, and GB18030-2022's mappings hold.
      {"\x80", "gbk", "€"},
      {"\x80", "gb18030", "€"},
      {"5\x80 \xc4\xe3", "gb2312", "5€ 你"},
      {"\x81\x30\x80", "gbk", "\xef\xbf\xbd" "0€"},
      {"\xa3\xa0", "gb18030", "\xe3\x80\x80"},
      {"\xa6\xd9\xfe\xa0", "gbk", "\xef\xb8\x90\xe9\xbe\xbb"},
      {"\x81\x30\x81\x30", "gbk", "\xc2\x80"},
      {"\xff", "gb18030", "\xef\xbf\xbd"},
      {"\x82\xa0", "shift_jis", "あ"},
      {"\x82", "shift_jis", "\xef\xbf\xbd"},
      {"\xb0\xa1", "euc-kr", "가"},
      {"\x1b$B$\"\x1b(B!", "iso-2022-jp", "あ!"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.label) + ": " + c.bytes);
    EXPECT_EQ(decode_with_label(c.bytes, c.label), c.text);
  }
}

std::string from_hex(std::string_view hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    out += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
  return out;
}

// Every one- and two-byte sequence, every four-byte one of the BMP and some
// beyond and broken, against Node's gb18030 decoder, for both labels.
TEST(Charset, Gb18030AgreesWithNode) {
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(
      popen((std::string("node '") + ORVIX_SOURCE_DIR + "/tests/native/gb18030_oracle.js'").c_str(), "r"), pclose);
  ASSERT_TRUE(pipe);
  char line[64];
  int cases = 0, mismatches = 0;
  while (std::fgets(line, sizeof line, pipe.get())) {
    std::string_view l(line);
    if (l.ends_with('\n')) l.remove_suffix(1);
    const auto space = l.find(' ');
    ASSERT_NE(space, std::string_view::npos) << l;
    const std::string input = from_hex(l.substr(0, space)), want = from_hex(l.substr(space + 1));
    ++cases;
    // A byte order mark decides before any label; the oracle decodes without one.
    if (input.starts_with("\xfe\xff") || input.starts_with("\xff\xfe")) continue;
    for (const char* label : {"gb18030", "gbk"}) {
      if (decode_with_label(input, label) == want || ++mismatches > 20) continue;
      ADD_FAILURE() << label << " " << l.substr(0, space) << ": node gives " << l.substr(space + 1);
    }
  }
  EXPECT_GT(cases, 90'000);
  EXPECT_EQ(mismatches, 0);
}

TEST(Charset, EverySingleByteEncodingKeepsAsciiAndEmitsValidText) {
  std::string all;
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  for (const char* label : {"ibm866", "iso-8859-2", "iso-8859-3", "iso-8859-4", "iso-8859-5", "iso-8859-6",
                            "iso-8859-7", "iso-8859-8", "iso-8859-8-i", "iso-8859-10", "iso-8859-13", "iso-8859-14",
                            "iso-8859-15", "iso-8859-16", "koi8-r", "koi8-u", "macintosh", "windows-874",
                            "windows-1250", "windows-1251", "windows-1252", "windows-1253", "windows-1254",
                            "windows-1255", "windows-1256", "windows-1257", "windows-1258", "x-mac-cyrillic"}) {
    SCOPED_TRACE(label);
    const std::string out = decode_with_label(all, label);
    EXPECT_EQ(out.substr(0, 128), all.substr(0, 128));
    // Every byte above 0x7F became exactly one character.
    std::size_t chars = 0;
    for (unsigned char c : out) chars += (c & 0xC0) != 0x80;
    EXPECT_EQ(chars, 256u);
  }
}

// ASCII is skipped eight bytes at a time: a bad or multi-byte sequence at
// every offset around those words is still found.
TEST(Charset, Utf8AtEveryOffset) {
  const std::string fffd = "\xEF\xBF\xBD";
  for (size_t k = 0; k < 20; ++k) {
    SCOPED_TRACE(k);
    const std::string lead(k, 'a');
    EXPECT_EQ(decode_with_label(lead + "\xff" + lead + "ệ", ""), lead + fffd + lead + "ệ");
    EXPECT_EQ(decode_with_label(lead + "\xe1\xbb" + lead, ""), lead + fffd + lead);
    EXPECT_EQ(decode_with_label(lead + "\x80", ""), lead + fffd);
    EXPECT_FALSE(orvix::text::valid_utf8(lead + "\xc3" + lead));
    EXPECT_TRUE(orvix::text::valid_utf8(lead + "é" + lead + "😀"));
    // The taking form answers the same, moved or decoded.
    EXPECT_EQ(decode_with_label(std::string(lead + "\xff"), ""), lead + fffd);
    EXPECT_EQ(decode_with_label(std::string(lead + "é"), "utf-8"), lead + "é");
    EXPECT_EQ(decode_with_label(std::string("\xef\xbb\xbf" + lead), ""), lead);
    EXPECT_EQ(decode_with_label(std::string(lead + "\x80"), "latin1"), lead + "€");
  }
}

}  // namespace
