#include "mcp/message.h"

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "text/utf8.h"

namespace orvix::mcp {
namespace {

class Builder {
 public:
  explicit Builder(std::size_t max_depth) : max_depth_(max_depth) {}

  json root;
  bool too_deep = false;
  std::size_t failed_at = 0;

  bool null() { return put(json(nullptr)); }
  bool boolean(bool b) { return put(json(b)); }
  bool number_integer(json::number_integer_t v) { return put(json(v)); }
  bool number_unsigned(json::number_unsigned_t v) { return put(json(v)); }
  bool number_float(json::number_float_t v, const json::string_t&) { return put(json(v)); }
  bool string(json::string_t& s) { return put(json(std::move(s))); }
  bool binary(json::binary_t& b) { return put(json::binary(std::move(b))); }
  bool start_object(std::size_t) { return open(json::object()); }
  bool start_array(std::size_t) { return open(json::array()); }
  bool key(json::string_t& k) {
    key_ = std::move(k);
    return true;
  }
  bool end_object() { return close(); }
  bool end_array() { return close(); }
  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception&) {
    failed_at = position;
    return false;
  }

 private:
  // Objects this small are searched; larger ones get an index of their keys.
  static constexpr std::size_t kSearched = 16;

  struct Frame {
    json* value;
    std::unique_ptr<std::unordered_map<std::string, std::size_t>> index;
  };

  json* place(json value) {
    if (stack_.empty()) {
      root = std::move(value);
      return &root;
    }
    Frame& top = stack_.back();
    if (top.value->is_array()) {
      top.value->push_back(std::move(value));
      return &top.value->back();
    }
    // The object's entries as the vector they are, for places by number.
    auto& object = static_cast<json::object_t::Container&>(top.value->get_ref<json::object_t&>());
    std::size_t at = object.size();
    if (top.index) {
      if (auto it = top.index->find(key_); it != top.index->end()) at = it->second;
    } else {
      for (std::size_t i = 0; i < object.size(); ++i)
        if (object[i].first == key_) at = i;  // keys are unique here: at most one hit
    }
    if (at < object.size()) {
      object[at].second = std::move(value);
      return &object[at].second;
    }
    object.emplace_back(key_, std::move(value));
    if (top.index) {
      top.index->emplace(key_, at);
    } else if (object.size() > kSearched) {
      top.index = std::make_unique<std::unordered_map<std::string, std::size_t>>();
      for (std::size_t i = 0; i < object.size(); ++i) top.index->emplace(object[i].first, i);
    }
    return &object.back().second;
  }

  bool put(json value) {
    place(std::move(value));
    return true;
  }

  bool open(json container) {
    if (stack_.size() + 1 > max_depth_) {
      too_deep = true;
      return false;
    }
    stack_.push_back(Frame{place(std::move(container)), nullptr});
    return true;
  }

  bool close() {
    stack_.pop_back();
    return true;
  }

  const std::size_t max_depth_;
  std::vector<Frame> stack_;  // the open containers; a parent gets no new child while one is open
  std::string key_;
};

}  // namespace

JsonRead read_json(std::string_view text, std::size_t max_depth, json& out) {
  Builder builder(max_depth);
  if (json::sax_parse(text, &builder)) {
    out = std::move(builder.root);
    return {};
  }
  out = json();
  if (builder.too_deep) return {JsonRead::Status::TooDeep, 0};
  return {JsonRead::Status::NotJson, builder.failed_at};
}

JsonRead parse_message(std::string_view text, std::size_t max_depth, json& out) {
  if (text::valid_utf8(text)) return read_json(text, max_depth, out);
  return read_json(text::decode_utf8_lossy(text), max_depth, out);
}

}  // namespace orvix::mcp
