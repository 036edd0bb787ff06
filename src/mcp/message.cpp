/*
 * Builds a json value from text through a SAX parse, placing each value into a JsonTree so objects
 * keep key order and nesting is checked as each container opens. parse_message decodes text that
 * is not valid UTF-8 lossily before reading.
 */
#include "mcp/message.h"

#include <string>

#include "text/json_tree.h"
#include "text/utf8.h"

namespace orvix::mcp {
namespace {

class Builder : public text::TreeEvents<Builder> {
 public:
  explicit Builder(std::size_t max_depth) : max_depth_(max_depth) {}

  text::JsonTree tree;
  bool too_deep = false;
  std::size_t failed_at = 0;

  // Holds the key until its value arrives in put or open.
  bool key(json::string_t& k) {
    key_ = std::move(k);
    return true;
  }
  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception&) {
    failed_at = position;
    return false;
  }

  bool put(json value) {
    tree.place(std::move(value), key_);
    return true;
  }

  bool open(json container) {
    // Stops the parse at the container that would pass max_depth.
    if (tree.depth() + 1 > max_depth_) {
      too_deep = true;
      return false;
    }
    tree.open(tree.place(std::move(container), key_));
    return true;
  }

  bool close() {
    tree.close();
    return true;
  }

 private:
  const std::size_t max_depth_;
  std::string key_;
};

}  // namespace

JsonRead read_json(std::string_view text, std::size_t max_depth, json& out) {
  Builder builder(max_depth);
  if (json::sax_parse(text, &builder)) {
    out = std::move(builder.tree.root);
    return {};
  }
  out = json();
  // Checked first, because refusing a depth also makes sax_parse fail.
  if (builder.too_deep) return {JsonRead::Status::TooDeep, 0};
  return {JsonRead::Status::NotJson, builder.failed_at};
}

JsonRead parse_message(std::string_view text, std::size_t max_depth, json& out) {
  if (text::valid_utf8(text)) return read_json(text, max_depth, out);
  return read_json(text::decode_utf8_lossy(text), max_depth, out);
}

}  // namespace orvix::mcp
