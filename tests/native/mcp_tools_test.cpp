// Pure pieces of the MCP client: tool keys, flattened results, the texts of
// failed connections, the event-stream reader, header sets and nesting bounds.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mcp/bounds.h"
#include "mcp/http.h"
#include "mcp/message.h"
#include "mcp/sse.h"
#include "mcp/stdio.h"
#include "mcp/tools.h"
#include "text/utf8.h"

namespace {

using namespace orvix::mcp;

TEST(McpTools, SanitizeToolName) {
  EXPECT_EQ(sanitize_tool_name("Tìm kiếm web"), "Ti_m_kie_m_web");
  EXPECT_EQ(sanitize_tool_name("Đọc tệp"), "_o_c_te_p");
  EXPECT_EQ(sanitize_tool_name("file.read"), "file_read");
  EXPECT_EQ(sanitize_tool_name("a--b"), "a--b");
  EXPECT_EQ(sanitize_tool_name("__lead"), "__lead");
  EXPECT_EQ(sanitize_tool_name("a  .  b"), "a_b");
  EXPECT_EQ(sanitize_tool_name(""), "");
}

TEST(McpTools, ToolInfos) {
  json tools = json::array({
      json{{"name", "read_file"}, {"description", "Reads"}, {"inputSchema", {{"type", "object"}, {"x", 1}}}},
      json{{"name", "no.schema"}},
      json{{"name", std::string(100, 'z')}, {"description", 5}},
      json{{"name", "no_schema"}},  // the same key as "no.schema": dropped
      json{{"description", "nameless"}},
      json("not a tool"),
  });
  json infos = tool_infos("Máy chủ công cụ của tôi", tools);
  ASSERT_EQ(infos.size(), 3u);
  EXPECT_EQ(infos[0]["key"], "Ma_y_chu_co_ng_cu_cu__read_file");
  EXPECT_EQ(infos[0]["name"], "read_file");
  EXPECT_EQ(infos[0]["description"], "Reads");
  EXPECT_EQ(infos[0]["inputSchema"], (json{{"type", "object"}, {"x", 1}}));
  EXPECT_EQ(infos[1]["name"], "no.schema");
  EXPECT_EQ(infos[1]["description"], "");
  EXPECT_EQ(infos[1]["inputSchema"], (json{{"properties", json::object()}, {"type", "object"}}));
  EXPECT_EQ(infos[2]["key"].get<std::string>().size(), 64u);
  EXPECT_EQ(infos[2]["description"], "");
  EXPECT_EQ(tool_infos("", json::array({json{{"name", "t"}}}))[0]["key"], "__t");
  // The four keys, sorted.
  std::string keys;
  for (const auto& [k, v] : infos[0].items()) keys += k + ",";
  EXPECT_EQ(keys, "description,inputSchema,key,name,");
}

TEST(McpTools, FlattenResult) {
  struct Case {
    json result;
    bool is_error;
    std::string text;
  };
  const std::string image = "[ảnh do công cụ trả về — app chưa hiển thị]";
  const Case cases[] = {
      {json{{"content", {{{"type", "text"}, {"text", "a"}}, {{"type", "text"}, {"text", "b"}}}}}, false, "a\nb"},
      {json{{"content", {{{"type", "image"}, {"data", "..."}}, {{"type", "text"}, {"text", "t"}}}}}, false,
       image + "\nt"},
      {json{{"content", json::array()}, {"structuredContent", {{"b", 1}, {"a", "x"}}}}, false, "{\"a\":\"x\",\"b\":1}"},
      {json{{"content", json::array()}}, false, "(không có nội dung)"},
      {json{{"structuredContent", nullptr}}, false, "(không có nội dung)"},
      {json{{"content", {{{"type", "resource"}, {"resource", {{"uri", "file:///a"}, {"blob", "AA=="}}}}}}}, false,
       "[tài nguyên file:///a]"},
      {json{{"content", {{{"type", "resource"}, {"resource", {{"uri", "u"}, {"text", "body"}}}}}}}, false, "body"},
      {json{{"content", {{{"type", "resource"}, {"resource", 3}}}}}, false, "[tài nguyên ]"},
      {json{{"content", {{{"type", "audio"}}, {{"type", 7}}, json("x"), {{"type", "text"}, {"text", 1}}}}}, false,
       "[audio]\n[]\n[]\n"},
      {json{{"isError", true}, {"content", {{{"type", "text"}, {"text", "bad"}}}}}, true, "bad"},
      {json{{"isError", "true"}, {"content", {{{"type", "text"}, {"text", "x"}}}}}, false, "x"},
      {json("odd"), false, "(không có nội dung)"},
  };
  for (const auto& c : cases) {
    auto r = flatten_result(c.result);
    EXPECT_EQ(r.isError, c.is_error) << c.result.dump();
    EXPECT_EQ(r.text, c.text) << c.result.dump();
  }
  // The cut counts characters.
  auto whole = flatten_result(json{{"content", {{{"type", "text"}, {"text", std::string(30000, 'a')}}}}});
  EXPECT_EQ(whole.text, std::string(30000, 'a'));
  std::string accents;
  for (int i = 0; i < 30001; ++i) accents += "é";
  auto cut = flatten_result(json{{"content", {{{"type", "text"}, {"text", accents}}}}});
  EXPECT_EQ(cut.text, accents.substr(0, 60000) + "\n…[đã cắt bớt]");
  EXPECT_EQ(cut.to_json().dump(), "{\"isError\":false,\"text\":\"" + accents.substr(0, 60000) + "\\n…[đã cắt bớt]\"}");
}

TEST(McpTools, StderrTailKeepsWholeCharacters) {
  StderrTail tail;
  std::string chunk;
  for (int i = 0; i < 400; ++i) chunk += "ệ";  // 3 bytes each
  for (int i = 0; i < 5; ++i) tail.append(chunk.substr(0, 1024));
  const std::string kept = tail.text();
  EXPECT_LE(kept.size(), 2000u);
  EXPECT_GE(kept.size(), 1990u);
  EXPECT_NE(static_cast<unsigned char>(kept[0]) & 0xC0, 0x80);
  // A character split between two reads is replaced, not glued.
  StderrTail split;
  split.append("a\xE1\xBB");
  split.append("\x87z");
  EXPECT_EQ(split.text(), "a\xEF\xBF\xBD\xEF\xBF\xBDz");
}

// A large chunk is decoded from near its end only; what is kept is what
// decoding all of it and cutting the front would keep, wherever the cut falls.
TEST(McpTools, StderrTailOfALargeChunk) {
  const std::string units[] = {"a", "é", "ệ", "😀", "\xE1\xBA", "\xFF", "\n"};
  std::uint32_t seed = 7;
  for (int round = 0; round < 200; ++round) {
    std::string chunk;
    while (chunk.size() < 2000 + static_cast<std::size_t>(round) * 37) {
      seed = seed * 1103515245 + 12345;
      chunk += units[(seed >> 16) % 7];
    }
    std::string want = orvix::text::decode_utf8_lossy(chunk);
    std::size_t cut = want.size() > 2000 ? want.size() - 2000 : 0;
    while (cut < want.size() && (static_cast<unsigned char>(want[cut]) & 0xC0) == 0x80) ++cut;
    StderrTail tail;
    tail.append(chunk);
    EXPECT_EQ(tail.text(), want.substr(cut)) << round;
  }
}

TEST(McpTools, ConnectionErrorText) {
  std::string log;
  for (int i = 0; i < 40; ++i) log += "loading module " + std::to_string(i) + "\n";
  EXPECT_EQ(connection_error_text(log + "Error: EACCES permission denied\r\n\n"),
            " (Error: EACCES permission denied)");
  EXPECT_EQ(connection_error_text("first\nsecond\n"), " (second)");
  EXPECT_EQ(connection_error_text("npm ERR! not found: x\nbye\n"), " (npm ERR! not found: x)");
  EXPECT_EQ(connection_error_text("  \n\n "), "");
  EXPECT_EQ(connection_error_text(""), "");
}

TEST(McpTools, AuthErrorText) {
  const std::string sign_in = "Bản Linux chưa hỗ trợ đăng nhập OAuth; dùng header Authorization.";
  for (const char* t : {"Máy chủ trả lời HTTP 401.", "Unauthorized", "AuthRequired", "Authorization Required here",
                        "401"})
    EXPECT_EQ(auth_error_text(t), sign_in) << t;
  for (const char* t : {"port 14010 refused", "x4011", "id 401a"}) EXPECT_EQ(auth_error_text(t), t);
  std::string long_text;
  for (int i = 0; i < 400; ++i) long_text += "ế";
  std::string expected;
  for (int i = 0; i < 300; ++i) expected += "ế";
  EXPECT_EQ(auth_error_text(long_text), expected);
}

TEST(McpSse, ReadsEventsSplitAnywhere) {
  const std::string stream =
      "\xEF\xBB\xBF: comment\r\nretry: 250\r\nid: 7\r\nevent: message\r\ndata: {\"a\":\r\ndata: 1}\r\n\r\n"
      "id: 8\rdata: second\r\rdata:third\n\nid\n\n";
  // Every split point gives the same events.
  for (std::size_t cut = 0; cut <= stream.size(); ++cut) {
    SseReader reader(1000);
    std::vector<std::string> events;
    auto on = [&](std::string d) { events.push_back(std::move(d)); };
    ASSERT_TRUE(reader.feed(stream.substr(0, cut), on));
    ASSERT_TRUE(reader.feed(stream.substr(cut), on));
    ASSERT_EQ(events, (std::vector<std::string>{"{\"a\":\n1}", "second", "third"})) << cut;
    EXPECT_EQ(reader.retry(), 250);
    EXPECT_EQ(reader.last_event_id(), "");  // the bare "id" line cleared it
  }
  SseReader ids(1000);
  ids.feed("id: 1\ndata: x\n\nid: 2\n\n", [](std::string) {});
  EXPECT_EQ(ids.last_event_id(), "2");
  SseReader resumed(1000, "9", 40);
  EXPECT_EQ(resumed.last_event_id(), "9");
  EXPECT_EQ(resumed.retry(), 40);
}

TEST(McpSse, BoundsOneEvent) {
  SseReader reader(100);
  int events = 0;
  auto on = [&](std::string) { ++events; };
  EXPECT_TRUE(reader.feed("data: " + std::string(50, 'a') + "\n\n", on));
  EXPECT_FALSE(reader.feed("data: " + std::string(60, 'a') + "\ndata: " + std::string(60, 'b') + "\n", on));
  EXPECT_FALSE(reader.feed("\n", on));
  SseReader line(100);
  EXPECT_FALSE(line.feed(std::string(150, 'x'), on));
  EXPECT_EQ(events, 1);
}

TEST(McpHttp, HeaderSet) {
  auto h = build_headers({{"Authorization", "Bearer A"}, {"X-Tab", "a\tb"}, {"X-Utf", "ệ"}, {"authorization", "Bearer b"},
                          {"Accept", "text/html"}, {"mcp-session-id", "forged"}});
  ASSERT_TRUE(h.ok()) << h.error();
  ASSERT_EQ(h->size(), 3u);
  EXPECT_EQ((*h)[0], (std::pair<std::string, std::string>{"Authorization", "Bearer b"}));
  EXPECT_EQ((*h)[1].first, "X-Tab");
  EXPECT_EQ(build_headers({{"Bad Name", "v"}}).error(), "Header \"Bad Name\" không hợp lệ.");
  EXPECT_EQ(build_headers({{"", "v"}}).error(), "Header \"\" không hợp lệ.");
  for (const std::string& v : {std::string("a\r\nX: y"), std::string("a\x7f"), std::string("a\0b", 3)})
    EXPECT_EQ(build_headers({{"X-V", v}}).error(), "Giá trị header \"X-V\" không hợp lệ.");
}

TEST(McpBounds, Nesting) {
  using orvix::mcp::JsonRead;
  using orvix::mcp::read_json;
  json out;
  EXPECT_TRUE(read_json("[[1]]", 2, out).ok());
  EXPECT_EQ(read_json("[[[1]]]", 2, out).status, JsonRead::Status::TooDeep);
  EXPECT_TRUE(read_json(R"({"a":"[[[[\"]]]]"})", 1, out).ok());
  // Far deeper than any stack: refused as it is met, nothing recursed.
  EXPECT_EQ(read_json(std::string(1'000'000, '['), 256, out).status, JsonRead::Status::TooDeep);
  json v = 1;
  for (int i = 0; i < 5; ++i) v = json::array({v});
  EXPECT_FALSE(value_nests_deeper(v, 5));
  EXPECT_TRUE(value_nests_deeper(v, 4));
}

TEST(McpStdio, ChildEnvironment) {
  std::vector<std::string> storage = {"EDITOR=vim", "PATH=/usr/bin", "HOME=/root", "LANG=vi_VN.UTF-8",
                                      "SECRET_TOKEN=x", "XDG_DATA_HOME=/d"};
  std::vector<char*> parent;
  for (auto& s : storage) parent.push_back(s.data());
  parent.push_back(nullptr);
  auto env = child_environment({{"PATH", "/opt/bin"}, {"API_KEY", "k"}}, parent.data());
  EXPECT_EQ(env, (EnvList{{"HOME", "/root"}, {"PATH", "/opt/bin"}, {"LANG", "vi_VN.UTF-8"}, {"XDG_DATA_HOME", "/d"},
                          {"API_KEY", "k"}}));
}

}  // namespace
