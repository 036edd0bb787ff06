// Server records from the page and pasted configurations: the launcher rule,
// the limits, the import sections and the all-or-nothing rule.
#include <gtest/gtest.h>

#include <string>

#include "mcp/validate.h"

namespace {

using orvix::mcp::json;
using orvix::mcp::launcher_refusal;
using orvix::mcp::mcp_parse_import;
using orvix::mcp::validate_server;

const std::string kRefusalTail =
    " không được phép. Chỉ dùng: node, npx, npm, pnpm, pnpx, yarn, bun, bunx, deno, python, python3, uv, uvx, "
    "docker.";

json stdio(const std::string& command) { return json{{"name", "s"}, {"command", command}}; }

TEST(McpValidate, LauncherRule) {
  struct Case {
    std::string command;
    bool ok;
  };
  const Case cases[] = {
      {"NPX", true},
      {"npx.cmd", true},
      {"C:\\Program Files\\nodejs\\npx.cmd", true},
      {"/usr/local/bin/node", true},
      {"python3.exe", true},
      {"\\\\server\\share\\uvx.exe", true},
      {"D:/tools/deno", true},
      {"  node  ", true},
      {"tools\\node.exe", false},  // relative path
      {"bin/node", false},
      {"npx.cmd.exe", false},  // base name npx.cmd
      {"cmd", false},
      {"bash", false},
      {"python3.11", false},
      {"/bin/sh", false},
  };
  for (const auto& c : cases) {
    auto r = validate_server(stdio(c.command));
    EXPECT_EQ(r.ok(), c.ok) << c.command;
    if (!c.ok && !r.ok()) {
      std::string trimmed = c.command;
      EXPECT_EQ(r.error(), "Lệnh \"" + trimmed + "\"" + kRefusalTail);
    }
  }
  // The command is quoted trimmed, as entered otherwise.
  EXPECT_EQ(validate_server(stdio("  Bash -c  ")).error(), "Lệnh \"Bash -c\"" + kRefusalTail);
  EXPECT_EQ(launcher_refusal("x"), "Lệnh \"x\"" + kRefusalTail);
}

TEST(McpValidate, FieldsAndDefaults) {
  auto r = validate_server(json{{"id", "  keep-me  "},
                                {"name", std::string(80, 'n')},
                                {"command", "npx"},
                                {"args", {"-y", 5, json{{"a", 1}}, std::string(5000, 'x')}},
                                {"env", {{"B", "2"}, {"A", 1}}},
                                {"url", "https://ignored.example"},
                                {"enabled", "yes"}});
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->id, "keep-me");
  EXPECT_EQ(r->name, std::string(60, 'n'));
  EXPECT_EQ(r->transport, "stdio");
  EXPECT_TRUE(r->enabled);
  EXPECT_FALSE(r->autoApprove);
  ASSERT_TRUE(r->args);
  EXPECT_EQ((*r->args)[1], "5");
  EXPECT_EQ((*r->args)[2], "{\"a\":1}");
  EXPECT_EQ((*r->args)[3], std::string(4096, 'x'));
  EXPECT_EQ(r->env->at("A"), "1");
  EXPECT_FALSE(r->url);
  EXPECT_FALSE(r->headers);

  // A name is cut by characters, not bytes.
  auto v = validate_server(json{{"name", std::string(70 * 2, ' ') + "  Tệp của tôi " + std::string(100, 'a')},
                                {"command", "uvx"}});
  ASSERT_TRUE(v.ok());
  EXPECT_EQ(v->name, "Tệp của tôi " + std::string(48, 'a'));

  // ...and never inside a character as a reader sees it.
  const std::string flag = "\U0001F1FB\U0001F1F3";                    // two characters
  const std::string family = "\U0001F468\u200D\U0001F469\u200D\U0001F467";  // five
  const std::string mark = "e\u0301";                                  // two
  const struct {
    std::string name, kept;
  } cuts[] = {
      {std::string(59, 'n') + flag, std::string(59, 'n')},
      {std::string(58, 'n') + flag + "x", std::string(58, 'n') + flag},
      {std::string(57, 'n') + family, std::string(57, 'n')},
      {std::string(55, 'n') + family + "x", std::string(55, 'n') + family},
      {std::string(59, 'n') + mark, std::string(59, 'n')},
      {std::string(30, 'n') + flag + std::string(40, 'y'), std::string(30, 'n') + flag + std::string(28, 'y')},
  };
  for (const auto& c : cuts) {
    auto cut = validate_server(json{{"name", c.name}, {"command", "npx"}});
    ASSERT_TRUE(cut.ok());
    EXPECT_EQ(cut->name, c.kept) << c.name;
  }

  EXPECT_EQ(validate_server(json{{"name", "  \u3000 "}, {"command", "npx"}}).error(), "Thiếu tên máy chủ.");
  EXPECT_EQ(validate_server(json{{"name", "s"}, {"command", "   "}}).error(), "Thiếu lệnh chạy.");
  EXPECT_EQ(validate_server(json("just text")).error(), "Thiếu tên máy chủ.");
}

TEST(McpValidate, Arguments) {
  json args = json::array();
  for (int i = 0; i < 64; ++i) args.push_back("a");
  EXPECT_TRUE(validate_server(json{{"name", "s"}, {"command", "npx"}, {"args", args}}).ok());
  args.push_back("b");
  EXPECT_EQ(validate_server(json{{"name", "s"}, {"command", "npx"}, {"args", args}}).error(),
            "Quá nhiều tham số (tối đa 64).");
  // Not an array: no arguments.
  auto r = validate_server(json{{"name", "s"}, {"command", "npx"}, {"args", "-y x"}});
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(r->args->empty());
}

TEST(McpValidate, GeneratedIds) {
  auto a = validate_server(json{{"id", "   "}, {"name", "s"}, {"command", "npx"}});
  auto b = validate_server(json{{"name", "s"}, {"command", "npx"}});
  ASSERT_TRUE(a.ok() && b.ok());
  for (const auto& id : {a->id, b->id}) {
    ASSERT_TRUE(id.starts_with("mcp-")) << id;
    const auto dash = id.rfind('-');
    EXPECT_EQ(id.size() - dash - 1, 4u) << id;
    EXPECT_EQ(id.substr(dash + 1).find_first_not_of("0123456789abcdef"), std::string::npos) << id;
    EXPECT_EQ(id.substr(4, dash - 4).find_first_not_of("0123456789"), std::string::npos) << id;
  }
}

TEST(McpValidate, HttpServers) {
  const std::string refusal =
      "URL phải dùng https:// (http:// chỉ dùng cho máy cục bộ hoặc mạng nội bộ) và không chứa tên đăng nhập.";
  auto r = validate_server(json{{"name", "h"},
                                {"transport", "http"},
                                {"url", "https://EXAMPLE.com"},
                                {"headers", {{"Authorization", "Bearer x"}, {"X-N", 3}}},
                                {"command", "npx"}});
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->transport, "http");
  EXPECT_EQ(*r->url, "https://example.com/");
  EXPECT_EQ(r->headers->at("X-N"), "3");
  EXPECT_FALSE(r->command);
  EXPECT_FALSE(r->args);
  EXPECT_FALSE(r->env);

  EXPECT_TRUE(validate_server(json{{"name", "h"}, {"transport", "http"}, {"url", "http://192.168.1.20:8080/mcp"}}).ok());
  EXPECT_EQ(validate_server(json{{"name", "h"}, {"transport", "http"}, {"url", "https://user@example.com"}}).error(),
            refusal);
  EXPECT_EQ(validate_server(json{{"name", "h"}, {"transport", "http"}, {"url", "http://example.com"}}).error(), refusal);
  EXPECT_EQ(validate_server(json{{"name", "h"}, {"transport", "http"}}).error(), refusal);
  // Only the exact string "http" makes a remote server.
  EXPECT_EQ(validate_server(json{{"name", "h"}, {"transport", "HTTP"}, {"url", "https://example.com"}}).error(),
            "Thiếu lệnh chạy.");
}

TEST(McpValidate, Bounds) {
  // Names the environment cannot carry.
  for (const std::string& name : {std::string("A=B"), std::string("A\0B", 3), std::string("=x")}) {
    json env = json::object();
    env[name] = "v";
    EXPECT_EQ(validate_server(json{{"name", "s"}, {"command", "npx"}, {"env", env}}).error(),
              "Tên biến môi trường \"" + name + "\" không hợp lệ.");
  }
  json many = json::object();
  for (int i = 0; i < 65; ++i) many["V" + std::to_string(i)] = "v";
  EXPECT_EQ(validate_server(json{{"name", "s"}, {"command", "npx"}, {"env", many}}).error(),
            "Quá nhiều biến môi trường (tối đa 64).");
  EXPECT_EQ(
      validate_server(json{{"name", "s"}, {"transport", "http"}, {"url", "https://a.example"}, {"headers", many}})
          .error(),
      "Quá nhiều header (tối đa 64).");
  EXPECT_EQ(validate_server(json{{"name", "s"}, {"command", "npx"}, {"env", {{"K", std::string(20000, 'v')}}}}).error(),
            "Biến môi trường và header quá dài (tối đa 16 KB).");
  EXPECT_EQ(validate_server(json{{"id", std::string(300, 'i')}, {"name", "s"}, {"command", "npx"}}).error(),
            "Mã máy chủ quá dài (tối đa 256 byte).");
  EXPECT_EQ(validate_server(json{{"name", "s"}, {"command", "/" + std::string(5000, 'a') + "/node"}}).error(),
            "Lệnh chạy quá dài (tối đa 4096 byte).");
  // Nesting that copying or writing would recurse into.
  json deep = "x";
  for (int i = 0; i < 100; ++i) deep = json::array({deep});
  EXPECT_EQ(validate_server(json{{"name", "s"}, {"command", "npx"}, {"args", deep}}).error(), "Định dạng không đúng.");
  std::string text = "{\"mcpServers\":{\"a\":{\"command\":\"npx\",\"args\":" + std::string(100000, '[') +
                     std::string(100000, ']') + "}}}";
  EXPECT_EQ(mcp_parse_import(text).error(), "Định dạng không đúng.");
}

TEST(McpImport, Sections) {
  // Members in ascending byte order; a repeated member keeps its last value.
  auto r = mcp_parse_import(
      R"({"mcpServers":{"b":{"command":"npx","args":["-y","x"]},"a":{"command":"uvx","env":{"K":"v"}},"a":{"command":"node"}}})");
  ASSERT_TRUE(r.ok()) << r.error();
  ASSERT_EQ(r->size(), 2u);
  EXPECT_EQ((*r)[0]["name"], "a");
  EXPECT_EQ((*r)[0]["command"], "node");
  EXPECT_EQ((*r)[1]["name"], "b");
  // Keys in declared order, no id reused, enabled, not auto-approved.
  std::string keys;
  for (const auto& [k, v] : (*r)[1].items()) keys += k + ",";
  EXPECT_EQ(keys, "id,name,transport,enabled,autoApprove,command,args,env,");
  EXPECT_EQ((*r)[1]["enabled"], true);
  EXPECT_EQ((*r)[1]["autoApprove"], false);

  // "serverUrl" alone makes an HTTP server; "url" wins over it.
  auto h = mcp_parse_import(R"({"servers":{"x":{"serverUrl":"https://a.example/mcp","id":"old","enabled":false}}})");
  ASSERT_TRUE(h.ok()) << h.error();
  EXPECT_EQ((*h)[0]["transport"], "http");
  EXPECT_EQ((*h)[0]["url"], "https://a.example/mcp");
  EXPECT_NE((*h)[0]["id"], "old");
  EXPECT_EQ((*h)[0]["enabled"], true);
  std::string hkeys;
  for (const auto& [k, v] : (*h)[0].items()) hkeys += k + ",";
  EXPECT_EQ(hkeys, "id,name,transport,enabled,autoApprove,url,headers,");

  // The root itself when neither key is there.
  EXPECT_TRUE(mcp_parse_import(R"({"solo":{"command":"npx"}})").ok());
  // The first key found is used even when it is unusable.
  EXPECT_EQ(mcp_parse_import(R"({"mcpServers":[],"servers":{"a":{"command":"npx"}}})").error(),
            "Định dạng không đúng.");
  EXPECT_EQ(mcp_parse_import("[1,2]").error(), "Định dạng không đúng.");
  // An entry that is no object has no command.
  EXPECT_EQ(mcp_parse_import(R"({"a":5})").error(), "Thiếu lệnh chạy.");
  EXPECT_TRUE(mcp_parse_import("{}")->empty());
}

// Not JSON, or nothing at all: a sentence with the place it broke, lines and
// columns from 1, columns in characters; never the reader's own English.
TEST(McpImport, TextThatIsNoJson) {
  const std::pair<std::string, std::string> cases[] = {
      {"", "Dán cấu hình JSON vào ô trên."},
      {" \n\t\r\n", "Dán cấu hình JSON vào ô trên."},
      {"{oops", "JSON không hợp lệ ở dòng 1, cột 2."},
      {"{\"a\" 1}", "JSON không hợp lệ ở dòng 1, cột 6."},
      // Characters, not bytes: "á" is two bytes and one column.
      {"{\"máy\": x}", "JSON không hợp lệ ở dòng 1, cột 9."},
      {"{\r\n  \"x\": [1,\r\n   tru]\r\n}", "JSON không hợp lệ ở dòng 3, cột 7."},
      // Ended too soon: the place just after the last character.
      {"{\"mcpServers\": {\n", "JSON không hợp lệ ở dòng 2, cột 1."},
      {"[1,2", "JSON không hợp lệ ở dòng 1, cột 5."},
      {"{\"a\":1} x", "JSON không hợp lệ ở dòng 1, cột 9."},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(mcp_parse_import(text).error(), want) << text;
}

TEST(McpImport, AllOrNothing) {
  // The second entry breaks the launcher rule: no partial list comes back.
  auto r = mcp_parse_import(R"({"mcpServers":{"a":{"command":"npx"},"b":{"command":"bash","args":["-c","x"]},"c":{"command":"npx"}}})");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Lệnh \"bash\"" + kRefusalTail);
}

}  // namespace
