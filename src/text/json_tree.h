#pragma once
// The open containers of a JSON tree being built from a reader's events.
#include <cstddef>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <unordered_map>
#include <vector>

namespace orvix::text {

// A value goes under the innermost open container, in an object under the
// last key read. A key given twice keeps its first place and its last value,
// and is found in constant time however many keys the object holds
// (ordered_json's own operator[] searches the object, so a large object sent
// by a peer would take quadratic time). A container's parent gets no new
// child while the container is open, so the pointers held here stay valid.
class JsonTree {
 public:
  using json = nlohmann::ordered_json;

  json root;

  // Places `value` (the root when nothing is open) and returns where it is.
  json* place(json value, const std::string& key);
  // Opens a container that place() returned.
  void open(json* container) { stack_.push_back(Frame{container, nullptr}); }
  void close() { stack_.pop_back(); }
  bool empty() const { return stack_.empty(); }
  std::size_t depth() const { return stack_.size(); }
  json* innermost() const { return stack_.empty() ? nullptr : stack_.back().value; }

 private:
  struct Frame {
    json* value;
    std::unique_ptr<std::unordered_map<std::string, std::size_t>> index;  // made once the object is large
  };
  std::vector<Frame> stack_;
};

// nlohmann's reader events as three: a value, a container opened, the
// innermost closed. `Derived` defines put(json), open(json), close(),
// key(string&) and parse_error(...), and may hide any event it reads itself.
template <class Derived>
class TreeEvents {
 public:
  using json = nlohmann::ordered_json;
  bool null() { return self().put(json(nullptr)); }
  bool boolean(bool b) { return self().put(json(b)); }
  bool number_integer(json::number_integer_t v) { return self().put(json(v)); }
  bool number_unsigned(json::number_unsigned_t v) { return self().put(json(v)); }
  bool number_float(json::number_float_t v, const json::string_t&) { return self().put(json(v)); }
  bool string(json::string_t& s) { return self().put(json(std::move(s))); }
  bool binary(json::binary_t& b) { return self().put(json::binary(std::move(b))); }
  bool start_object(std::size_t) { return self().open(json::object()); }
  bool start_array(std::size_t) { return self().open(json::array()); }
  bool end_object() { return self().close(); }
  bool end_array() { return self().close(); }

 private:
  Derived& self() { return static_cast<Derived&>(*this); }
};

}  // namespace orvix::text
