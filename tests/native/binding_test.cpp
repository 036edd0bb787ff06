#include <gtest/gtest.h>

#include "main/binding.h"
#include "main/message.h"

using orvix::binding::Args;
using json = nlohmann::ordered_json;

namespace {

std::string text_error(const char* cmd, const json& payload, const char* key) {
  auto r = Args{cmd, payload}.text(key);
  return r ? "<ok>" : r.error();
}

}  // namespace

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

TEST(Binding, NullForAStringNamedInTheErrorTable) {
  EXPECT_EQ(text_error("secrets_get", json{{"name", nullptr}}, "name"),
            "invalid args `name` for command `secrets_get`: invalid type: null, expected a string");
}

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
  auto missing = Args{"app_wipe", json{{"servers", json::array()}}}.text_list("providers");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(),
            "invalid args `providers` for command `app_wipe`: command app_wipe missing required key providers");
  auto bad = Args{"app_wipe", json{{"servers", {"a", 1}}}}.text_list("servers");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "invalid args `servers` for command `app_wipe`: invalid type: integer `1`, expected a string");
}

TEST(Binding, ReqRecord) {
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

  auto short_array = Args{"net_stream", json{{"request", json::array({"r1"})}}}.req("request");
  ASSERT_FALSE(short_array);
  EXPECT_EQ(short_array.error(),
            "invalid args `request` for command `net_stream`: invalid length 1, expected struct Req with 5 elements");

  auto wrong = Args{"net_request", json{{"request", "x"}}}.req("request");
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error(), "invalid args `request` for command `net_request`: invalid type: string \"x\", expected struct Req");

  auto bad_headers = Args{"net_request", json{{"request", {{"url", "u"}, {"headers", {1}}}}}}.req("request");
  ASSERT_FALSE(bad_headers);
  EXPECT_EQ(bad_headers.error(), "invalid args `request` for command `net_request`: invalid type: sequence, expected a map");
}

TEST(Binding, SkillAndCallReq) {
  auto skill = Args{"skills_write", json{{"skill", {{"name", "a"}, {"body", "b"}}}}}.skill("skill");
  ASSERT_FALSE(skill);
  EXPECT_EQ(skill.error(), "invalid args `skill` for command `skills_write`: missing field `description`");

  auto call = Args{"mcp_call", json{{"request", {{"serverId", "s"}, {"name", "t"}, {"args", nullptr}}}}}.call_req("request");
  ASSERT_TRUE(call);
  EXPECT_FALSE(call->args);
  auto with_args = Args{"mcp_call", json{{"request", {{"serverId", "s"}, {"name", "t"}, {"args", {{"q", 1}}}}}}}.call_req("request");
  ASSERT_TRUE(with_args);
  EXPECT_EQ((*with_args->args)["q"], 1);
}

TEST(Binding, RawPayloadIsRefused) {
  json empty = json::object();
  auto r = Args{"app_copy", empty, true}.text("text");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(),
            "invalid args `text` for command `app_copy`: command app_copy expected a value for key text but the IPC "
            "call used a bytes payload");
}

TEST(Binding, JsonValueAcceptsNull) {
  auto r = Args{"mcp_upsert", json{{"server", nullptr}}}.value("server");
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->is_null());
}

TEST(Message, ByteArraysOfFileWritesAreReadWithoutATree) {
  std::string text = R"({"t":"x","c":"files_write","a":{"name":"a.bin","bytes":[)";
  for (int i = 0; i < 300000; ++i) text += std::to_string(i % 256) + (i + 1 < 300000 ? "," : "");
  text += "]}}";
  auto msg = orvix::parse_message(text);
  ASSERT_TRUE(msg["a"]["bytes"].is_binary());
  auto bytes = Args{"files_write", msg["a"]}.bytes("bytes");
  ASSERT_TRUE(bytes);
  ASSERT_EQ(bytes->size(), 300000u);
  EXPECT_EQ((*bytes)[257], 1);
  EXPECT_EQ(msg["a"]["name"], "a.bin");
}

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
  };
  for (const auto& c : cases) {
    auto msg = orvix::parse_message(std::string(R"({"a":{"bytes":)") + c.array + "}}");
    ASSERT_TRUE(msg["a"]["bytes"].is_array()) << c.array;
    auto r = Args{"files_write", msg["a"]}.bytes("bytes");
    ASSERT_FALSE(r) << c.array;
    EXPECT_EQ(r.error(), "invalid args `bytes` for command `files_write`: " + c.message);
  }
  auto empty = orvix::parse_message(R"({"a":{"bytes":[]}})");
  EXPECT_EQ((Args{"files_write", empty["a"]}.bytes("bytes")->size()), 0u);
  // Only the argument object's own "bytes" is packed.
  auto other = orvix::parse_message(R"({"a":{"server":{"bytes":[1,2]}},"bytes":[3]})");
  EXPECT_TRUE(other["a"]["server"]["bytes"].is_array());
  EXPECT_TRUE(other["bytes"].is_array());
  EXPECT_EQ(other.dump(), std::string(R"({"a":{"server":{"bytes":[1,2]}},"bytes":[3]})"));
  EXPECT_TRUE(orvix::parse_message("{\"a\":").is_discarded());
  EXPECT_TRUE(orvix::parse_message("").is_discarded());
}
