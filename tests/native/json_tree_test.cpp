// Trees built from a reader's events: keys keep their first place and their
// last value, in small objects (searched) and large ones (indexed) alike.
#include "text/json_tree.h"

#include <gtest/gtest.h>

#include <string>

#include "main/message.h"
#include "mcp/message.h"

namespace {

using json = nlohmann::ordered_json;

// {"k0":0,...,"k{n-1}":n-1} with every even key given again at the end.
std::string object_with_repeats(int n) {
  std::string text = "{";
  for (int i = 0; i < n; ++i) text += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  for (int i = 0; i < n; i += 2) text += "\"k" + std::to_string(i) + "\":-" + std::to_string(i) + ",";
  text.back() = '}';
  return text;
}

void expect_first_place_last_value(const json& v, int n) {
  ASSERT_TRUE(v.is_object());
  ASSERT_EQ(v.size(), static_cast<std::size_t>(n));
  int i = 0;
  for (const auto& [key, value] : v.items()) {
    EXPECT_EQ(key, "k" + std::to_string(i));
    EXPECT_EQ(value, i % 2 == 0 ? -i : i) << key;
    ++i;
  }
}

TEST(JsonTree, RepeatedKeysKeepTheirFirstPlaceAndLastValue) {
  for (int n : {1, 3, 16, 17, 40, 200'000}) {
    SCOPED_TRACE(n);
    const std::string text = object_with_repeats(n);
    // The page's arguments and an MCP peer's messages are read alike.
    auto args = orvix::read_arguments("{\"o\":" + text + "}");
    ASSERT_TRUE(args);
    expect_first_place_last_value((*args)["o"], n);
    json message;
    ASSERT_TRUE(orvix::mcp::read_json("[" + text + "]", 8, message).ok());
    expect_first_place_last_value(message[0], n);
  }
}

TEST(JsonTree, ValuesGoUnderTheInnermostOpenContainer) {
  orvix::text::JsonTree tree;
  tree.open(tree.place(json::object(), ""));
  tree.place(1, "a");
  tree.open(tree.place(json::array(), "b"));
  tree.place("x", "ignored in an array");
  tree.open(tree.place(json::object(), ""));
  tree.place(true, "c");
  tree.close();
  tree.close();
  tree.place(2, "a");
  tree.close();
  EXPECT_TRUE(tree.empty());
  EXPECT_EQ(tree.root.dump(), R"({"a":2,"b":["x",{"c":true}]})");
}

}  // namespace
