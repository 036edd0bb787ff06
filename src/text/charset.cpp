/*
 * Turns bytes in a web encoding into UTF-8. A label is first resolved to an encoding name through
 * kLabels, and decode_as then picks a decoder. UTF-8, the UTF-16 pair, replacement and
 * x-user-defined are decoded directly. Single-byte encodings use a 128-entry table, built once
 * from ICU plus kFixes or from kIso885916High. Multi-byte encodings stream through an ICU
 * converter. Every converter opened here carries to_replacement, so each bad sequence yields one
 * U+FFFD. ICU's UTF-16 output passes through Utf16Sink, which pairs surrogates.
 */
#include "text/charset.h"

#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>

#include <array>
#include <memory>
#include <unordered_map>

#include "text/utf8.h"

namespace orvix::text {
namespace {

// The WHATWG label table: every label and the encoding it names.
constexpr std::pair<std::string_view, std::string_view> kLabels[] = {
    {"unicode-1-1-utf-8", "UTF-8"}, {"unicode11utf8", "UTF-8"}, {"unicode20utf8", "UTF-8"}, {"utf-8", "UTF-8"},
    {"utf8", "UTF-8"}, {"x-unicode20utf8", "UTF-8"},
    {"866", "IBM866"}, {"cp866", "IBM866"}, {"csibm866", "IBM866"}, {"ibm866", "IBM866"},
    {"csisolatin2", "ISO-8859-2"}, {"iso-8859-2", "ISO-8859-2"}, {"iso-ir-101", "ISO-8859-2"},
    {"iso8859-2", "ISO-8859-2"}, {"iso88592", "ISO-8859-2"}, {"iso_8859-2", "ISO-8859-2"},
    {"iso_8859-2:1987", "ISO-8859-2"}, {"l2", "ISO-8859-2"}, {"latin2", "ISO-8859-2"},
    {"csisolatin3", "ISO-8859-3"}, {"iso-8859-3", "ISO-8859-3"}, {"iso-ir-109", "ISO-8859-3"},
    {"iso8859-3", "ISO-8859-3"}, {"iso88593", "ISO-8859-3"}, {"iso_8859-3", "ISO-8859-3"},
    {"iso_8859-3:1988", "ISO-8859-3"}, {"l3", "ISO-8859-3"}, {"latin3", "ISO-8859-3"},
    {"csisolatin4", "ISO-8859-4"}, {"iso-8859-4", "ISO-8859-4"}, {"iso-ir-110", "ISO-8859-4"},
    {"iso8859-4", "ISO-8859-4"}, {"iso88594", "ISO-8859-4"}, {"iso_8859-4", "ISO-8859-4"},
    {"iso_8859-4:1988", "ISO-8859-4"}, {"l4", "ISO-8859-4"}, {"latin4", "ISO-8859-4"},
    {"csisolatincyrillic", "ISO-8859-5"}, {"cyrillic", "ISO-8859-5"}, {"iso-8859-5", "ISO-8859-5"},
    {"iso-ir-144", "ISO-8859-5"}, {"iso8859-5", "ISO-8859-5"}, {"iso88595", "ISO-8859-5"},
    {"iso_8859-5", "ISO-8859-5"}, {"iso_8859-5:1988", "ISO-8859-5"},
    {"arabic", "ISO-8859-6"}, {"asmo-708", "ISO-8859-6"}, {"csiso88596e", "ISO-8859-6"},
    {"csiso88596i", "ISO-8859-6"}, {"csisolatinarabic", "ISO-8859-6"}, {"ecma-114", "ISO-8859-6"},
    {"iso-8859-6", "ISO-8859-6"}, {"iso-8859-6-e", "ISO-8859-6"}, {"iso-8859-6-i", "ISO-8859-6"},
    {"iso-ir-127", "ISO-8859-6"}, {"iso8859-6", "ISO-8859-6"}, {"iso88596", "ISO-8859-6"},
    {"iso_8859-6", "ISO-8859-6"}, {"iso_8859-6:1987", "ISO-8859-6"},
    {"csisolatingreek", "ISO-8859-7"}, {"ecma-118", "ISO-8859-7"}, {"elot_928", "ISO-8859-7"},
    {"greek", "ISO-8859-7"}, {"greek8", "ISO-8859-7"}, {"iso-8859-7", "ISO-8859-7"}, {"iso-ir-126", "ISO-8859-7"},
    {"iso8859-7", "ISO-8859-7"}, {"iso88597", "ISO-8859-7"}, {"iso_8859-7", "ISO-8859-7"},
    {"iso_8859-7:1987", "ISO-8859-7"}, {"sun_eu_greek", "ISO-8859-7"},
    {"csiso88598e", "ISO-8859-8"}, {"csisolatinhebrew", "ISO-8859-8"}, {"hebrew", "ISO-8859-8"},
    {"iso-8859-8", "ISO-8859-8"}, {"iso-8859-8-e", "ISO-8859-8"}, {"iso-ir-138", "ISO-8859-8"},
    {"iso8859-8", "ISO-8859-8"}, {"iso88598", "ISO-8859-8"}, {"iso_8859-8", "ISO-8859-8"},
    {"iso_8859-8:1988", "ISO-8859-8"}, {"visual", "ISO-8859-8"},
    {"csiso88598i", "ISO-8859-8-I"}, {"iso-8859-8-i", "ISO-8859-8-I"}, {"logical", "ISO-8859-8-I"},
    {"csisolatin6", "ISO-8859-10"}, {"iso-8859-10", "ISO-8859-10"}, {"iso-ir-157", "ISO-8859-10"},
    {"iso8859-10", "ISO-8859-10"}, {"iso885910", "ISO-8859-10"}, {"l6", "ISO-8859-10"}, {"latin6", "ISO-8859-10"},
    {"iso-8859-13", "ISO-8859-13"}, {"iso8859-13", "ISO-8859-13"}, {"iso885913", "ISO-8859-13"},
    {"iso-8859-14", "ISO-8859-14"}, {"iso8859-14", "ISO-8859-14"}, {"iso885914", "ISO-8859-14"},
    {"csisolatin9", "ISO-8859-15"}, {"iso-8859-15", "ISO-8859-15"}, {"iso8859-15", "ISO-8859-15"},
    {"iso885915", "ISO-8859-15"}, {"iso_8859-15", "ISO-8859-15"}, {"l9", "ISO-8859-15"},
    {"iso-8859-16", "ISO-8859-16"},
    {"cskoi8r", "KOI8-R"}, {"koi", "KOI8-R"}, {"koi8", "KOI8-R"}, {"koi8-r", "KOI8-R"}, {"koi8_r", "KOI8-R"},
    {"koi8-ru", "KOI8-U"}, {"koi8-u", "KOI8-U"},
    {"csmacintosh", "macintosh"}, {"mac", "macintosh"}, {"macintosh", "macintosh"}, {"x-mac-roman", "macintosh"},
    {"dos-874", "windows-874"}, {"iso-8859-11", "windows-874"}, {"iso8859-11", "windows-874"},
    {"iso885911", "windows-874"}, {"tis-620", "windows-874"}, {"windows-874", "windows-874"},
    {"cp1250", "windows-1250"}, {"windows-1250", "windows-1250"}, {"x-cp1250", "windows-1250"},
    {"cp1251", "windows-1251"}, {"windows-1251", "windows-1251"}, {"x-cp1251", "windows-1251"},
    {"ansi_x3.4-1968", "windows-1252"}, {"ascii", "windows-1252"}, {"cp1252", "windows-1252"},
    {"cp819", "windows-1252"}, {"csisolatin1", "windows-1252"}, {"ibm819", "windows-1252"},
    {"iso-8859-1", "windows-1252"}, {"iso-ir-100", "windows-1252"}, {"iso8859-1", "windows-1252"},
    {"iso88591", "windows-1252"}, {"iso_8859-1", "windows-1252"}, {"iso_8859-1:1987", "windows-1252"},
    {"l1", "windows-1252"}, {"latin1", "windows-1252"}, {"us-ascii", "windows-1252"},
    {"windows-1252", "windows-1252"}, {"x-cp1252", "windows-1252"},
    {"cp1253", "windows-1253"}, {"windows-1253", "windows-1253"}, {"x-cp1253", "windows-1253"},
    {"cp1254", "windows-1254"}, {"csisolatin5", "windows-1254"}, {"iso-8859-9", "windows-1254"},
    {"iso-ir-148", "windows-1254"}, {"iso8859-9", "windows-1254"}, {"iso88599", "windows-1254"},
    {"iso_8859-9", "windows-1254"}, {"iso_8859-9:1989", "windows-1254"}, {"l5", "windows-1254"},
    {"latin5", "windows-1254"}, {"windows-1254", "windows-1254"}, {"x-cp1254", "windows-1254"},
    {"cp1255", "windows-1255"}, {"windows-1255", "windows-1255"}, {"x-cp1255", "windows-1255"},
    {"cp1256", "windows-1256"}, {"windows-1256", "windows-1256"}, {"x-cp1256", "windows-1256"},
    {"cp1257", "windows-1257"}, {"windows-1257", "windows-1257"}, {"x-cp1257", "windows-1257"},
    {"cp1258", "windows-1258"}, {"windows-1258", "windows-1258"}, {"x-cp1258", "windows-1258"},
    {"x-mac-cyrillic", "x-mac-cyrillic"}, {"x-mac-ukrainian", "x-mac-cyrillic"},
    {"chinese", "GBK"}, {"csgb2312", "GBK"}, {"csiso58gb231280", "GBK"}, {"gb2312", "GBK"}, {"gb_2312", "GBK"},
    {"gb_2312-80", "GBK"}, {"gbk", "GBK"}, {"iso-ir-58", "GBK"}, {"x-gbk", "GBK"},
    {"gb18030", "gb18030"},
    {"big5", "Big5"}, {"big5-hkscs", "Big5"}, {"cn-big5", "Big5"}, {"csbig5", "Big5"}, {"x-x-big5", "Big5"},
    {"cseucpkdfmtjapanese", "EUC-JP"}, {"euc-jp", "EUC-JP"}, {"x-euc-jp", "EUC-JP"},
    {"csiso2022jp", "ISO-2022-JP"}, {"iso-2022-jp", "ISO-2022-JP"},
    {"csshiftjis", "Shift_JIS"}, {"ms932", "Shift_JIS"}, {"ms_kanji", "Shift_JIS"}, {"shift-jis", "Shift_JIS"},
    {"shift_jis", "Shift_JIS"}, {"sjis", "Shift_JIS"}, {"windows-31j", "Shift_JIS"}, {"x-sjis", "Shift_JIS"},
    {"cseuckr", "EUC-KR"}, {"csksc56011987", "EUC-KR"}, {"euc-kr", "EUC-KR"}, {"iso-ir-149", "EUC-KR"},
    {"korean", "EUC-KR"}, {"ks_c_5601-1987", "EUC-KR"}, {"ks_c_5601-1989", "EUC-KR"}, {"ksc5601", "EUC-KR"},
    {"ksc_5601", "EUC-KR"}, {"windows-949", "EUC-KR"},
    {"csiso2022kr", "replacement"}, {"hz-gb-2312", "replacement"}, {"iso-2022-cn", "replacement"},
    {"iso-2022-cn-ext", "replacement"}, {"iso-2022-kr", "replacement"}, {"replacement", "replacement"},
    {"unicodefffe", "UTF-16BE"}, {"utf-16be", "UTF-16BE"},
    {"csunicode", "UTF-16LE"}, {"iso-10646-ucs-2", "UTF-16LE"}, {"ucs-2", "UTF-16LE"}, {"unicode", "UTF-16LE"},
    {"unicodefeff", "UTF-16LE"}, {"utf-16", "UTF-16LE"}, {"utf-16le", "UTF-16LE"},
    {"x-user-defined", "x-user-defined"},
};

// ICU's converter for each encoding it decodes as the standard does.
constexpr std::pair<std::string_view, const char*> kIcuNames[] = {
    {"IBM866", "ibm-866"}, {"ISO-8859-2", "iso-8859-2"}, {"ISO-8859-3", "iso-8859-3"},
    {"ISO-8859-4", "iso-8859-4"}, {"ISO-8859-5", "iso-8859-5"}, {"ISO-8859-6", "iso-8859-6"},
    {"ISO-8859-7", "iso-8859-7"}, {"ISO-8859-8", "iso-8859-8"}, {"ISO-8859-8-I", "iso-8859-8"},
    {"ISO-8859-10", "iso-8859-10"}, {"ISO-8859-13", "iso-8859-13"}, {"ISO-8859-14", "iso-8859-14"},
    {"ISO-8859-15", "iso-8859-15"}, {"KOI8-R", "KOI8-R"}, {"KOI8-U", "KOI8-U"}, {"macintosh", "macintosh"},
    {"windows-874", "windows-874"}, {"windows-1250", "windows-1250"}, {"windows-1251", "windows-1251"},
    {"windows-1252", "windows-1252"}, {"windows-1253", "windows-1253"}, {"windows-1254", "windows-1254"},
    {"windows-1255", "windows-1255"}, {"windows-1256", "windows-1256"}, {"windows-1257", "windows-1257"},
    {"windows-1258", "windows-1258"}, {"x-mac-cyrillic", "x-mac-cyrillic"},
    // multi-byte
    {"GBK", "gb18030"}, {"gb18030", "gb18030"}, {"Big5", "Big5-HKSCS"}, {"EUC-JP", "EUC-JP"},
    {"ISO-2022-JP", "ISO-2022-JP"}, {"Shift_JIS", "windows-31j"}, {"EUC-KR", "windows-949"},
};

// Where ICU's single-byte tables differ from the standard's.
struct Fix {
  // Only entries whose name matches the encoding being built apply; build_table compares it to
  // that name.
  std::string_view encoding;
  // A high byte, 0x80 to 0xFF; build_table stores the override at index byte - 0x80, so byte 0xCA
  // lands at index 0x4A.
  unsigned char byte;
  char16_t to;
};
// Applied by build_table after the ICU pass, so each entry overrides whatever ICU gave for that
// byte, including a U+FFFD left when ICU had no single mapping.
constexpr Fix kFixes[] = {
    {"windows-1253", 0xAA, u'\uFFFD'}, {"windows-1255", 0xCA, u'\u05BA'},
    {"windows-874", 0xDB, u'\uFFFD'}, {"windows-874", 0xDC, u'\uFFFD'}, {"windows-874", 0xDD, u'\uFFFD'},
    {"windows-874", 0xDE, u'\uFFFD'}, {"windows-874", 0xFC, u'\uFFFD'}, {"windows-874", 0xFD, u'\uFFFD'},
    {"windows-874", 0xFE, u'\uFFFD'}, {"windows-874", 0xFF, u'\uFFFD'},
    {"KOI8-U", 0xAE, u'\u045E'}, {"KOI8-U", 0xBE, u'\u040E'},
};

// ISO-8859-16 is missing from ICU's data: its upper half (0xA0 to 0xFF).
constexpr char16_t kIso885916High[96] = {
    0x00A0, 0x0104, 0x0105, 0x0141, 0x20AC, 0x201E, 0x0160, 0x00A7, 0x0161, 0x00A9, 0x0218, 0x00AB, 0x0179, 0x00AD,
    0x017A, 0x017B, 0x00B0, 0x00B1, 0x010C, 0x0142, 0x017D, 0x201D, 0x00B6, 0x00B7, 0x017E, 0x010D, 0x0219, 0x00BB,
    0x0152, 0x0153, 0x0178, 0x017C, 0x00C0, 0x00C1, 0x00C2, 0x0102, 0x00C4, 0x0106, 0x00C6, 0x00C7, 0x00C8, 0x00C9,
    0x00CA, 0x00CB, 0x00CC, 0x00CD, 0x00CE, 0x00CF, 0x0110, 0x0143, 0x00D2, 0x00D3, 0x00D4, 0x0150, 0x00D6, 0x015A,
    0x0170, 0x00D9, 0x00DA, 0x00DB, 0x00DC, 0x0118, 0x021A, 0x00DF, 0x00E0, 0x00E1, 0x00E2, 0x0103, 0x00E4, 0x0107,
    0x00E6, 0x00E7, 0x00E8, 0x00E9, 0x00EA, 0x00EB, 0x00EC, 0x00ED, 0x00EE, 0x00EF, 0x0111, 0x0144, 0x00F2, 0x00F3,
    0x00F4, 0x0151, 0x00F6, 0x015B, 0x0171, 0x00F9, 0x00FA, 0x00FB, 0x00FC, 0x0119, 0x021B, 0x00FF,
};

// Each encoding listed here gets a precomputed table from single_byte_table; one named in
// kIcuNames but not listed is streamed through ICU instead. ISO-8859-16 is listed even though
// kIcuNames has no entry for it, because build_table fills it without ICU.
constexpr std::string_view kSingleByte[] = {
    "IBM866",       "ISO-8859-2",   "ISO-8859-3",   "ISO-8859-4",   "ISO-8859-5",   "ISO-8859-6",   "ISO-8859-7",
    "ISO-8859-8",   "ISO-8859-8-I", "ISO-8859-10",  "ISO-8859-13",  "ISO-8859-14",  "ISO-8859-15",  "ISO-8859-16",
    "KOI8-R",       "KOI8-U",       "macintosh",    "windows-874",  "windows-1250", "windows-1251", "windows-1252",
    "windows-1253", "windows-1254", "windows-1255", "windows-1256", "windows-1257", "windows-1258", "x-mac-cyrillic",
};

using High = std::array<char16_t, 128>;  // bytes 0x80 to 0xFF

// Linear search over kIcuNames. It gives nullptr for encodings with no converter, such as UTF-8,
// the UTF-16 pair, ISO-8859-16, replacement and x-user-defined, and open_converter then refuses
// them.
const char* icu_name(std::string_view encoding) {
  for (const auto& [name, icu] : kIcuNames)
    if (name == encoding) return icu;
  return nullptr;
}

// Lets Converter own a UConverter and close it with ucnv_close when it goes out of scope,
// including on the early failure returns in open_converter.
struct ConverterCloser {
  void operator()(UConverter* c) const { ucnv_close(c); }
};
using Converter = std::unique_ptr<UConverter, ConverterCloser>;

// GBK and gb18030 both map to ICU's gb18030 converter, and both need the euro case in
// to_replacement and the remapping in gb_fixed.
bool gb_family(std::string_view encoding) { return encoding == "GBK" || encoding == "gb18030"; }

// Where ICU's gb18030 differs from the standard's gb18030 decoder (which GBK
// shares): the single byte 0x80 is the euro sign, 0xA3 0xA0 is U+3000, and
// 18 two-byte sequences left the Private Use Area in GB18030-2022. ICU gives
// those code points for no other sequence, so they are mapped on its output.
constexpr std::pair<char16_t, char16_t> kGbFixes[] = {
    {0xE5E5, 0x3000}, {0xE78D, 0xFE10}, {0xE78E, 0xFE12}, {0xE78F, 0xFE11}, {0xE790, 0xFE13}, {0xE791, 0xFE14},
    {0xE792, 0xFE15}, {0xE793, 0xFE16}, {0xE794, 0xFE17}, {0xE795, 0xFE18}, {0xE796, 0xFE19}, {0xE81E, 0x9FB4},
    {0xE826, 0x9FB5}, {0xE82B, 0x9FB6}, {0xE82C, 0x9FB7}, {0xE832, 0x9FB8}, {0xE843, 0x9FB9}, {0xE854, 0x9FBA},
    {0xE864, 0x9FBB},
};

// The range test rejects most units at once because every key in kGbFixes lies between 0xE5E5 and
// 0xE864; only units in that span are searched. For example, 0xE78D becomes 0xFE10, while 0xE78C
// comes back unchanged.
char16_t gb_fixed(char16_t u) {
  if (u < 0xE5E5 || u > 0xE864) return u;
  for (const auto& [from, to] : kGbFixes)
    if (u == from) return to;
  return u;
}

// Every malformed or unmapped sequence becomes one U+FFFD, whatever
// substitute the converter itself would pick. A non-null context marks the
// gb18030 family, whose lone 0x80 ICU refuses.
void to_replacement(const void* gb, UConverterToUnicodeArgs* args, const char* bytes, int32_t length,
                    UConverterCallbackReason reason, UErrorCode* status) {
  // ICU's reasons run unassigned, illegal, irregular, then reset, close and clone. Only the first
  // three describe bad input, so the lifecycle calls produce no output.
  if (reason > UCNV_IRREGULAR) return;  // reset, close, clone
  *status = U_ZERO_ERROR;
  // Clearing the status lets conversion continue past the bad sequence. Only a one-byte sequence
  // of 0x80 in the gb family becomes U+20AC; anything else, whatever its length, becomes a single
  // U+FFFD.
  const UChar out = gb && length == 1 && bytes[0] == '\x80' ? 0x20AC : 0xFFFD;
  ucnv_cbToUWriteUChars(args, &out, 1, 0, status);
}

// Opens the ICU converter for an encoding name from kLabels with to_replacement installed. It
// gives nullptr when the encoding has no ICU name, when ICU cannot open it, or when installing the
// callback fails.
Converter open_converter(std::string_view encoding) {
  const char* name = icu_name(encoding);
  if (!name) return nullptr;
  UErrorCode status = U_ZERO_ERROR;
  Converter c(ucnv_open(name, &status));
  if (U_FAILURE(status)) return nullptr;
  // The context pointer must outlive every converter, so it points at a static. to_replacement
  // only tests it for null and never reads the bool.
  static const bool gb_marker = true;
  ucnv_setToUCallBack(c.get(), to_replacement, gb_family(encoding) ? &gb_marker : nullptr, nullptr, nullptr,
                      &status);
  return U_FAILURE(status) ? nullptr : std::move(c);
}

// Builds the entries for bytes 0x80 to 0xFF, each starting as U+FFFD, so any byte that no later
// step maps stays a replacement.
High build_table(std::string_view encoding) {
  High t;
  t.fill(0xFFFD);
  // ISO-8859-16 has no ICU converter here. Bytes 0x80 to 0x9F map to the code point of the same
  // value, and 0xA0 to 0xFF come from kIso885916High; for example, byte 0xA0 goes to index 0x20
  // and takes kIso885916High[0].
  if (encoding == "ISO-8859-16") {
    for (int b = 0x80; b < 0xA0; ++b) t[b - 0x80] = static_cast<char16_t>(b);
    for (int i = 0; i < 96; ++i) t[0x20 + i] = kIso885916High[i];
    return t;
  }
  Converter c = open_converter(encoding);
  // Without a converter the table stays all U+FFFD, so every high byte of that encoding decodes as
  // a replacement.
  if (!c) return t;
  for (int b = 0x80; b < 0x100; ++b) {
    const char in = static_cast<char>(b);
    UChar out[4];
    UErrorCode status = U_ZERO_ERROR;
    // Each byte is converted alone from a fresh state, so a byte that ICU holds as an incomplete
    // sequence cannot carry over into the next one.
    ucnv_reset(c.get());
    // Only a result of exactly one UTF-16 unit with a success status is kept. A byte that converts
    // to nothing, or to more than one unit, keeps its U+FFFD.
    if (ucnv_toUChars(c.get(), out, 4, &in, 1, &status) == 1 && U_SUCCESS(status)) t[b - 0x80] = out[0];
  }
  for (const Fix& f : kFixes)
    if (f.encoding == encoding) t[f.byte - 0x80] = f.to;
  return t;
}

// All tables in kSingleByte are built together on the first call, converting each of the 128 high
// bytes per encoding. Function-local static initialisation is thread-safe in C++11. The map is
// never freed, so the returned pointers stay valid for the life of the process. Any encoding not
// in kSingleByte gets nullptr.
const High* single_byte_table(std::string_view encoding) {
  static const auto* tables = [] {
    auto* m = new std::unordered_map<std::string_view, High>;
    for (auto e : kSingleByte) m->emplace(e, build_table(e));
    return m;
  }();
  auto it = tables->find(encoding);
  return it == tables->end() ? nullptr : &it->second;
}

// UTF-16 code units to UTF-8; an unpaired surrogate becomes U+FFFD.
class Utf16Sink {
 public:
  // Writes into the caller's string by reference, so the sink must not outlive it; call end after
  // the last unit to flush a pending lead.
  explicit Utf16Sink(std::string& out) : out_(out) {}
  void unit(char16_t u) {
    // A pending lead is resolved first. With a trail it forms one code point: D83D then DE00 gives
    // 0x10000 + (0x3D << 10) + 0x200 = U+1F600. With anything else the lead becomes U+FFFD, and u
    // is then handled as if no lead were pending.
    if (lead_) {
      const char16_t lead = lead_;
      lead_ = 0;
      if (u >= 0xDC00 && u <= 0xDFFF) {
        append_utf8(0x10000 + ((char32_t{lead} - 0xD800) << 10) + (u - 0xDC00), out_);
        return;
      }
      append_utf8(0xFFFD, out_);
    }
    // A lead is held for the next unit, a trail with no lead before it becomes U+FFFD, and any
    // other unit is a BMP code point written as is.
    if (u >= 0xD800 && u <= 0xDBFF)
      lead_ = u;
    else if (u >= 0xDC00 && u <= 0xDFFF)
      append_utf8(0xFFFD, out_);
    else
      append_utf8(u, out_);
  }
  // A lead still pending at the end has no trail to pair with, so it becomes U+FFFD; clearing it
  // lets the sink be reused.
  void end() {
    if (lead_) append_utf8(0xFFFD, out_);
    lead_ = 0;
  }

 private:
  std::string& out_;
  char16_t lead_ = 0;  // a pending lead surrogate, never 0
};

// Reads two bytes per unit in the given byte order. The reserve assumes at most three UTF-8 bytes
// per two input bytes, which is the worst case for a BMP unit.
std::string decode_utf16(std::string_view bytes, bool big_endian) {
  std::string out;
  out.reserve(bytes.size() * 3 / 2);
  Utf16Sink sink(out);
  std::size_t i = 0;
  // The condition i + 1 < size stops before a final odd byte; for example, 5 bytes give units from
  // offsets 0 and 2 and leave byte 4.
  for (; i + 1 < bytes.size(); i += 2) {
    const auto a = static_cast<unsigned char>(bytes[i]), b = static_cast<unsigned char>(bytes[i + 1]);
    // Little-endian puts the second byte high: bytes 41 00 give U+0041, while big-endian needs 00
    // 41 for the same unit.
    sink.unit(static_cast<char16_t>(big_endian ? (a << 8) | b : (b << 8) | a));
  }
  // Flushing the sink before the leftover check keeps the output in input order: a dangling lead's
  // U+FFFD comes before the odd byte's.
  sink.end();
  if (i < bytes.size()) append_utf8(0xFFFD, out);  // an odd byte left over
  return out;
}

// ASCII bytes are copied unchanged, since every table here covers only 0x80 to 0xFF. A high byte b
// is looked up at table[b - 0x80]; for example, 0xE9 is read from index 0x69.
std::string decode_table(std::string_view bytes, const High& table) {
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 2);
  for (char ch : bytes) {
    const auto b = static_cast<unsigned char>(ch);
    if (b < 0x80)
      out += ch;
    else
      append_utf8(table[b - 0x80], out);
  }
  return out;
}

// Streams the whole input through ICU in 8192-unit chunks. Each unit passes through gb_fixed for
// the gb family and then through Utf16Sink, which pairs surrogates even when they straddle two
// chunks. Falls back to lossy UTF-8 when open_converter gives nothing.
std::string decode_icu(std::string_view bytes, std::string_view encoding) {
  Converter c = open_converter(encoding);
  if (!c) return decode_utf8_lossy(bytes);
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 2);
  Utf16Sink sink(out);
  const bool gb = gb_family(encoding);
  UChar buffer[8192];
  const char* source = bytes.data();
  const char* const limit = bytes.data() + bytes.size();
  for (;;) {
    UChar* target = buffer;
    UErrorCode status = U_ZERO_ERROR;
    // flush is true on every call because all input is present from the start, so a truncated
    // sequence at the end goes to to_replacement instead of being held for more input.
    ucnv_toUnicode(c.get(), &target, buffer + std::size(buffer), &source, limit, nullptr, true, &status);
    for (UChar* p = buffer; p < target; ++p) sink.unit(gb ? gb_fixed(*p) : *p);
    // Overflow means the buffer filled with input still left to read. The units already copied out
    // free the buffer, so conversion resumes from source. Any other status, success or failure,
    // ends the loop.
    if (status == U_BUFFER_OVERFLOW_ERROR) continue;
    break;  // done, or a failure with nothing more to read
  }
  sink.end();
  return out;
}

// Dispatches on an encoding name from kLabels: the encodings ICU is not used for are handled
// inline, single-byte encodings use their table, and all others go to decode_icu.
std::string decode_as(std::string_view bytes, std::string_view encoding) {
  if (encoding == "UTF-8") return decode_utf8_lossy(bytes);
  if (encoding == "UTF-16LE") return decode_utf16(bytes, false);
  if (encoding == "UTF-16BE") return decode_utf16(bytes, true);
  // Any non-empty input yields one U+FFFD, written as its three UTF-8 bytes; empty input yields
  // nothing.
  if (encoding == "replacement") return bytes.empty() ? std::string() : std::string("\xEF\xBF\xBD");
  if (encoding == "x-user-defined") {
    std::string out;
    out.reserve(bytes.size() * 2);
    for (char ch : bytes) {
      const auto b = static_cast<unsigned char>(ch);
      // ASCII stays itself; a high byte maps into the Private Use Area at U+F780 plus its offset
      // above 0x80, so 0x81 becomes U+F781.
      append_utf8(b < 0x80 ? char32_t{b} : 0xF780 + (b - 0x80), out);
    }
    return out;
  }
  if (const High* table = single_byte_table(encoding)) return decode_table(bytes, *table);
  return decode_icu(bytes, encoding);
}

// The five ASCII white space characters trimmed from a label: space, tab, LF, FF and CR.
bool ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

}  // namespace

// Trims ASCII white space from both ends, lowercases ASCII letters only, and looks the result up
// in a map built once from kLabels. For example, "\tUTF8" becomes "utf8" and yields UTF-8. The
// returned view points into kLabels and stays valid.
std::optional<std::string_view> encoding_for_label(std::string_view label) {
  while (!label.empty() && ascii_space(label.front())) label.remove_prefix(1);
  while (!label.empty() && ascii_space(label.back())) label.remove_suffix(1);
  // No label in kLabels is longer than 32 characters, so longer input is rejected before it is
  // copied and lowercased.
  if (label.empty() || label.size() > 32) return std::nullopt;
  std::string lower(label);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  // Built once and never freed, so lookups stay usable during static destruction; its keys view
  // the string literals in kLabels.
  static const auto* table = [] {
    auto* m = new std::unordered_map<std::string_view, std::string_view>;
    for (const auto& [l, e] : kLabels) m->emplace(l, e);
    return m;
  }();
  auto it = table->find(lower);
  if (it == table->end()) return std::nullopt;
  return it->second;
}

std::string decode_with_label(std::string_view bytes, std::string_view label) {
  // A byte order mark wins over the label and is dropped before decoding: EF BB BF means UTF-8, FE
  // FF means UTF-16BE and FF FE means UTF-16LE. An unknown label then falls back to UTF-8.
  if (bytes.starts_with("\xEF\xBB\xBF")) return decode_utf8_lossy(bytes.substr(3));
  if (bytes.starts_with("\xFE\xFF")) return decode_utf16(bytes.substr(2), true);
  if (bytes.starts_with("\xFF\xFE")) return decode_utf16(bytes.substr(2), false);
  return decode_as(bytes, encoding_for_label(label).value_or("UTF-8"));
}

// Hands the buffer back by move only when decoding would change nothing: no byte order mark, a
// label naming UTF-8 or nothing known, and bytes that are already valid UTF-8. Otherwise the view
// over bytes, which stays alive for this call, goes through the copying overload.
std::string decode_with_label(std::string&& bytes, std::string_view label) {
  const std::string_view view(bytes);
  const bool bom = view.starts_with("\xEF\xBB\xBF") || view.starts_with("\xFE\xFF") || view.starts_with("\xFF\xFE");
  if (!bom && encoding_for_label(label).value_or("UTF-8") == "UTF-8" && valid_utf8(view)) return std::move(bytes);
  return decode_with_label(view, label);
}

}  // namespace orvix::text
