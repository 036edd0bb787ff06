/*
 * Checks two layers the commands rely on. orvix::read_arguments parses a call's argument text into
 * JSON under depth and value-count bounds and packs the top-level "bytes" array into a binary
 * value. Args binds one named key of a payload to a typed value. Every binding failure is a single
 * string: "invalid args `key` for command `cmd`: " followed by a missing key, a wrong type with
 * the value shown, an out-of-range value or a wrong length.
 */
#include <gtest/gtest.h>

#include "main/binding.h"
#include "main/message.h"

using orvix::binding::Args;
using json = nlohmann::ordered_json;

namespace {

// Folds a text() result into one string so table cases compare success and failure alike: "<ok>"
// on success, otherwise the error.
std::string text_error(const char* cmd, const json& payload, const char* key) {
  auto r = Args{cmd, payload}.text(key);
  return r ? "<ok>" : r.error();
}

}  // namespace

// Each JSON kind has its own wording. Integers and floats show their value, and 2.0 keeps its
// decimal point. Arrays are a sequence and objects a map. A payload that is not an object reads as
// a missing key, and extra keys are ignored.
TEST(Binding, TextKinds) {
  struct Case {
    json payload;
    std::string expected;
  } cases[] = {
      {json::object(), "invalid args `text` for command `app_copy`: command app_copy missing required key text"},
      {json{{"text", nullptr}}, "invalid args `text` for command `app_copy`: invalid type: null, expected a string"},
      {json{{"text", 5}}, "invalid args `text` for command `app_copy`: invalid type: integer `5`, expected a string"},
      {json{{"text", -5}}, "invalid args `text` for command `app_copy`: invalid type: integer `-5`, expected a string"},
      {json{{"text", true}},
       "invalid args `text` for command `app_copy`: invalid type: boolean `true`, expected a string"},
      {json{{"text", 1.5}},
       "invalid args `text` for command `app_copy`: invalid type: floating point `1.5`, expected a string"},
      {json{{"text", 2.0}},
       "invalid args `text` for command `app_copy`: invalid type: floating point `2.0`, expected a string"},
      {json{{"text", json::array()}},
       "invalid args `text` for command `app_copy`: invalid type: sequence, expected a string"},
      {json{{"text", json::object()}}, "invalid args `text` for command `app_copy`: invalid type: map, expected a string"},
      {json::array({"x"}), "invalid args `text` for command `app_copy`: command app_copy missing required key text"},
      {json{{"text", "hi"}, {"extra", 1}}, "<ok>"},
  };
  for (const auto& c : cases) EXPECT_EQ(text_error("app_copy", c.payload, "text"), c.expected) << c.payload.dump();
}

// Command and key in the message come from the Args and the call, so a null here reads like the
// app_copy case with other names.
TEST(Binding, NullForAStringNamedInTheErrorTable) {
  EXPECT_EQ(text_error("secrets_get", json{{"name", nullptr}}, "name"),
            "invalid args `name` for command `secrets_get`: invalid type: null, expected a string");
}

// Absent and null both bind to an empty optional inside a success, while a present non-string
// fails with the same message text() would give.
TEST(Binding, OptionalTextAbsentOrNullIsNone) {
  for (const json& p : {json::object(), json{{"value", nullptr}}}) {
    auto r = Args{"secrets_set", p}.optional_text("value");
    ASSERT_TRUE(r) << p.dump();
    EXPECT_FALSE(r->has_value());
  }
  auto r = Args{"secrets_set", json{{"value", 3}}}.optional_text("value");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "invalid args `value` for command `secrets_set`: invalid type: integer `3`, expected a string");
}

// An array of integers 0 to 255 binds to bytes. A bad element fails with "expected u8", while a
// value that is not an array fails with "expected a sequence".
TEST(Binding, Bytes) {
  auto ok = Args{"files_write", json{{"bytes", {0, 255}}}}.bytes("bytes");
  ASSERT_TRUE(ok);
  EXPECT_EQ(*ok, (std::vector<std::uint8_t>{0, 255}));
  struct Case {
    json bytes;
    std::string message;
  } cases[] = {
      {json::array({256}), "invalid value: integer `256`, expected u8"},
      {json::array({-1}), "invalid value: integer `-1`, expected u8"},
      {json::array({1.5}), "invalid type: floating point `1.5`, expected u8"},
      {json::array({"a"}), "invalid type: string \"a\", expected u8"},
      {json("abc"), "invalid type: string \"abc\", expected a sequence"},
      {json(nullptr), "invalid type: null, expected a sequence"},
  };
  for (const auto& c : cases) {
    auto r = Args{"files_write", json{{"bytes", c.bytes}}}.bytes("bytes");
    ASSERT_FALSE(r) << c.bytes.dump();
    EXPECT_EQ(r.error(), "invalid args `bytes` for command `files_write`: " + c.message);
  }
}

TEST(Binding, TextList) {
  // A missing key fails before any element is looked at. With the key present, the first
  // non-string element is reported, here the 1 after "a".
  auto missing = Args{"app_wipe", json{{"servers", json::array()}}}.text_list("providers");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(),
            "invalid args `providers` for command `app_wipe`: command app_wipe missing required key providers");
  auto bad = Args{"app_wipe", json{{"servers", {"a", 1}}}}.text_list("servers");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "invalid args `servers` for command `app_wipe`: invalid type: integer `1`, expected a string");
}

TEST(Binding, ReqRecord) {
  // In the object form, url is required, a null optional field such as method binds as empty, and
  // unknown fields like zzz are ignored.
  auto missing = Args{"net_request", json{{"request", {{"method", "GET"}}}}}.req("request");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "invalid args `request` for command `net_request`: missing field `url`");

  auto as_object = Args{"net_request", json{{"request", {{"url", "https://a.b/x"}, {"method", nullptr}, {"zzz", 1}}}}}
                       .req("request");
  ASSERT_TRUE(as_object);
  EXPECT_EQ(as_object->url, "https://a.b/x");
  EXPECT_FALSE(as_object->method);

  // The array form holds the field values in field order.
  auto as_array =
      Args{"net_stream", json{{"request", json::array({"r1", "https://a.b/", "GET", {{"X", 1}}, "body"})}}}.req(
          "request");
  ASSERT_TRUE(as_array);
  EXPECT_EQ(*as_array->id, "r1");
  EXPECT_EQ(*as_array->method, "GET");
  EXPECT_EQ((*as_array->headers)["X"], 1);
  EXPECT_EQ(*as_array->body, "body");

  // The array form needs exactly five values, and its message names the length that came.
  auto short_array = Args{"net_stream", json{{"request", json::array({"r1"})}}}.req("request");
  ASSERT_FALSE(short_array);
  EXPECT_EQ(short_array.error(),
            "invalid args `request` for command `net_stream`: invalid length 1, expected struct Req with 5 elements");

  // A string where Req is wanted is shown quoted, as in the other type errors.
  auto wrong = Args{"net_request", json{{"request", "x"}}}.req("request");
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error(), "invalid args `request` for command `net_request`: invalid type: string \"x\", expected struct Req");

  // headers must be an object; an array there fails with "sequence, expected a map".
  auto bad_headers = Args{"net_request", json{{"request", {{"url", "u"}, {"headers", {1}}}}}}.req("request");
  ASSERT_FALSE(bad_headers);
  EXPECT_EQ(bad_headers.error(), "invalid args `request` for command `net_request`: invalid type: sequence, expected a map");
}

TEST(Binding, SkillAndCallReq) {
  auto skill = Args{"skills_write", json{{"skill", {{"name", "a"}, {"body", "b"}}}}}.skill("skill");
  ASSERT_FALSE(skill);
  EXPECT_EQ(skill.error(), "invalid args `skill` for command `skills_write`: missing field `description`");

  // A null args binds as empty, like the optional fields of Req, while an object binds as given.
  auto call = Args{"mcp_call", json{{"request", {{"serverId", "s"}, {"name", "t"}, {"args", nullptr}}}}}.call_req("request");
  ASSERT_TRUE(call);
  EXPECT_FALSE(call->args);
  auto with_args = Args{"mcp_call", json{{"request", {{"serverId", "s"}, {"name", "t"}, {"args", {{"q", 1}}}}}}}.call_req("request");
  ASSERT_TRUE(with_args);
  EXPECT_EQ((*with_args->args)["q"], 1);
}

// The third Args argument marks the payload as having come as raw bytes. Any typed read then fails
// with its own message, even though an object was passed.
TEST(Binding, RawPayloadIsRefused) {
  json empty = json::object();
  auto r = Args{"app_copy", empty, true}.text("text");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(),
            "invalid args `text` for command `app_copy`: command app_copy expected a value for key text but the IPC "
            "call used a bytes payload");
}

// value() keeps a null as a present JSON null instead of treating it as missing.
TEST(Binding, JsonValueAcceptsNull) {
  auto r = Args{"mcp_upsert", json{{"server", nullptr}}}.value("server");
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->is_null());
}

namespace {

// Parses with the default keep limit and records the error as a test failure. On failure it
// returns a null value so the calling test keeps going.
json read(const std::string& text) {
  auto r = orvix::read_arguments(text);
  EXPECT_TRUE(r) << r.error();
  return r ? *r : json();
}

// Opens depth arrays and closes them again; nested(2) is "[[]]".
std::string nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

}  // namespace

// Element i holds i % 256, so index 257 holds 1. The packed binary value is what bytes() hands
// back without a per-element check.
TEST(Message, ByteArraysOfFileWritesAreReadWithoutATree) {
  std::string text = R"({"name":"a.bin","bytes":[)";
  for (int i = 0; i < 300000; ++i) text += std::to_string(i % 256) + (i + 1 < 300000 ? "," : "");
  text += "]}";
  auto args = read(text);
  ASSERT_TRUE(args["bytes"].is_binary());
  auto bytes = Args{"files_write", args}.bytes("bytes");
  ASSERT_TRUE(bytes);
  ASSERT_EQ(bytes->size(), 300000u);
  EXPECT_EQ((*bytes)[257], 1);
  EXPECT_EQ(args["name"], "a.bin");
}

// The second argument of read_arguments is the keep limit. The array below has 1006 sevens and a
// final 8, 1007 elements in all, and only the first 1001 are kept.
TEST(Message, AByteArrayPastTheLargestFileKeepsOneByteMore) {
  EXPECT_EQ(orvix::kKeptBytes, 50'000'001u);
  constexpr std::size_t kKept = 1001;  // one more than a 1000-byte limit
  std::string text = R"({"bytes":[)";
  for (std::size_t i = 0; i < kKept + 5; ++i) text += "7,";
  text += "8]}";
  auto args = orvix::read_arguments(text, kKept);
  ASSERT_TRUE(args && (*args)["bytes"].is_binary());
  EXPECT_EQ((*args)["bytes"].get_binary().size(), kKept);
  // Still an element that is not a byte, after the kept ones, is the one reported.
  text.replace(text.size() - 3, 1, "\"x\"");
  auto bad = *orvix::read_arguments(text, kKept);
  auto r = Args{"files_write", bad}.bytes("bytes");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "invalid args `bytes` for command `files_write`: invalid type: string \"x\", expected u8");
}

// When any element is not a byte, the array stays a plain JSON array and bytes() reports the first
// bad element. Nesting inside or after that element does not change which one is first, and the
// other keys still read.
TEST(Message, AnythingElseInTheByteArrayBindsAsBefore) {
  struct Case {
    const char* array;
    std::string message;
  } cases[] = {
      {"[0,255,256]", "invalid value: integer `256`, expected u8"},
      {"[1,-1]", "invalid value: integer `-1`, expected u8"},
      {"[1,1.5]", "invalid type: floating point `1.5`, expected u8"},
      {"[1,\"a\"]", "invalid type: string \"a\", expected u8"},
      {"[[1]]", "invalid type: sequence, expected u8"},
      {"[1,{\"a\":[1,2]},\"b\",[3]]", "invalid type: map, expected u8"},
      {"[2,null,[[[[1]]]],{}]", "invalid type: null, expected u8"},
  };
  for (const auto& c : cases) {
    auto args = read(std::string(R"({"bytes":)") + c.array + R"(,"name":"n"})");
    ASSERT_TRUE(args["bytes"].is_array()) << c.array;
    EXPECT_EQ(args["name"], "n") << c.array;
    auto r = Args{"files_write", args}.bytes("bytes");
    ASSERT_FALSE(r) << c.array;
    EXPECT_EQ(r.error(), "invalid args `bytes` for command `files_write`: " + c.message);
  }
  // An empty array binds to zero bytes rather than failing.
  EXPECT_EQ((Args{"files_write", read(R"({"bytes":[]})")}.bytes("bytes")->size()), 0u);
  // Only the arguments' own "bytes" is packed.
  auto other = read(R"({"server":{"bytes":[1,2]},"list":[{"bytes":[3]}]})");
  // Nested "bytes" keys stay ordinary arrays, so dumping gives back the input text, keys in their
  // original order.
  EXPECT_EQ(other.dump(), std::string(R"({"server":{"bytes":[1,2]},"list":[{"bytes":[3]}]})"));
}

// Depth and value-count errors carry their own messages. Truncated or empty text gets the same
// refusal the channel gives, and 50'000 levels inside the bytes array still hit the depth bound.
TEST(Message, BoundsAndTextsThatAreNotJson) {
  struct Case {
    std::string text;
    std::string error;
  };
  std::string many = "[";
  for (std::size_t i = 0; i < orvix::kMaxArgumentValues; ++i) many += "0,";
  many += "0]";
  const Case cases[] = {
      {"{\"server\":" + nested(orvix::kMaxArgumentDepth) + "}", "Dữ liệu gửi tới ứng dụng lồng nhau quá sâu."},
      {"{\"server\":" + nested(50'000) + "}", "Dữ liệu gửi tới ứng dụng lồng nhau quá sâu."},
      {"{\"bytes\":[1," + nested(50'000) + "]}", "Dữ liệu gửi tới ứng dụng lồng nhau quá sâu."},
      {"{\"server\":" + many + "}", "Dữ liệu gửi tới ứng dụng có quá nhiều phần tử."},
      {"{\"a\":", "Không được phép."},
      {"", "Không được phép."},
  };
  for (const auto& c : cases) {
    auto r = orvix::read_arguments(c.text);
    ASSERT_FALSE(r) << c.text.substr(0, 40);
    EXPECT_EQ(r.error(), c.error);
  }
  // Just inside the bounds.
  EXPECT_TRUE(orvix::read_arguments("{\"server\":" + nested(orvix::kMaxArgumentDepth - 1) + "}"));
  std::string most = "[0";  // with the object and the array, exactly the bound
  // The loop adds kMaxArgumentValues - 3 zeros after the first, kMaxArgumentValues - 2 zeros in
  // all.
  for (std::size_t i = 1; i < orvix::kMaxArgumentValues - 2; ++i) most += ",0";
  EXPECT_TRUE(orvix::read_arguments("{\"server\":" + most + "]}"));
}

TEST(Message, LoneSurrogatesReadAsReplacementCharacters) {
  struct Case {
    std::string text;
    std::string value;
  };
  const Case cases[] = {
      {R"({"text":"a\ud83d"})", "a\uFFFD"},
      {R"({"text":"\ude00b"})", "\uFFFDb"},
      {R"({"text":"\ud83d\ude00"})", "\U0001F600"},
      {R"({"text":"\ud83d\ud83d\ude00"})", "\uFFFD\U0001F600"},
      {R"({"text":"\\ud83d"})", "\\ud83d"},
      {R"({"text":"\\\ud83d"})", "\\\uFFFD"},
      {R"({"text":"\ufffd\u0041"})", "\uFFFDA"},
      {R"({"te\udc00xt":"x"})", ""},
  };
  for (const auto& c : cases) {
    auto args = read(c.text);
    // An empty expected value marks the case whose surrogate sits in the key, checked through the
    // first key.
    if (c.value.empty())
      EXPECT_EQ(args.begin().key(), "te\uFFFDxt");
    else
      EXPECT_EQ(args["text"], c.value) << c.text;
  }
}
