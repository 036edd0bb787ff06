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

}  // namespace orvix::text
