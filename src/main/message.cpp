#include "main/message.h"

#include <cstdint>
#include <vector>

namespace orvix {
namespace {

using json = nlohmann::ordered_json;

class Reader {
 public:
  json root;

  bool null() { return put(json(nullptr)); }
  bool boolean(bool b) { return put(json(b)); }
  bool number_integer(json::number_integer_t v) { return put(json(v)); }
  bool number_unsigned(json::number_unsigned_t v) {
    if (packing_ && stack_.size() == packing_depth_ && v <= 255) {
      packed_.push_back(static_cast<std::uint8_t>(v));
      return true;
    }
    return put(json(v));
  }
  bool number_float(json::number_float_t v, const json::string_t&) { return put(json(v)); }
  bool string(json::string_t& s) { return put(json(std::move(s))); }
  bool binary(json::binary_t& b) { return put(json::binary(std::move(b))); }

  bool start_object(std::size_t) {
    json* obj = place(json::object());
    stack_.push_back(obj);
    return true;
  }
  bool key(json::string_t& k) {
    key_ = k;
    return true;
  }
  bool end_object() {
    stack_.pop_back();
    return true;
  }
  bool start_array(std::size_t) {
    // The byte array of a file write: {"a": {"bytes": [ ... ]}}
    bool bytes = stack_.size() == 2 && key_ == "bytes" && path_a_;
    json* arr = place(json::array());
    stack_.push_back(arr);
    if (bytes) {
      packing_ = true;
      packing_depth_ = stack_.size();
      packed_.clear();
    }
    return true;
  }
  bool end_array() {
    if (packing_ && stack_.size() == packing_depth_) {
      *stack_.back() = json::binary(std::move(packed_));
      packing_ = false;
    }
    stack_.pop_back();
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

 private:
  // Anything but a small integer inside the byte array: it becomes a plain array again.
  void unpack() {
    if (!packing_ || stack_.size() != packing_depth_) return;
    json& arr = *stack_.back();
    for (auto b : packed_) arr.push_back(b);
    packed_.clear();
    packing_ = false;
  }

  json* place(json value) {
    if (stack_.empty()) {
      root = std::move(value);
      return &root;
    }
    unpack();
    json& parent = *stack_.back();
    if (parent.is_object()) {
      if (stack_.size() == 1) path_a_ = (key_ == "a");
      json& slot = parent[key_];
      slot = std::move(value);
      return &slot;
    }
    parent.push_back(std::move(value));
    return &parent.back();
  }

  bool put(json value) {
    place(std::move(value));
    return true;
  }

  std::vector<json*> stack_;
  std::string key_;
  bool path_a_ = false;
  bool packing_ = false;
  std::size_t packing_depth_ = 0;
  std::vector<std::uint8_t> packed_;
};

}  // namespace

json parse_message(std::string_view text) {
  Reader reader;
  if (!json::sax_parse(text.begin(), text.end(), &reader, json::input_format_t::json, true))
    return json(json::value_t::discarded);
  return std::move(reader.root);
}

}  // namespace orvix
