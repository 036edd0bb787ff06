#include "text/json_tree.h"

namespace orvix::text {
namespace {
// Objects this small are searched; larger ones get an index of their keys.
constexpr std::size_t kSearched = 16;
}  // namespace

JsonTree::json* JsonTree::place(json value, const std::string& key) {
  if (stack_.empty()) {
    root = std::move(value);
    return &root;
  }
  Frame& top = stack_.back();
  if (!top.value->is_object()) {
    top.value->push_back(std::move(value));
    return &top.value->back();
  }
  // The object's entries as the vector they are, for places by number.
  auto& object = static_cast<json::object_t::Container&>(top.value->get_ref<json::object_t&>());
  std::size_t at = object.size();
  if (top.index) {
    if (auto it = top.index->find(key); it != top.index->end()) at = it->second;
  } else {
    for (std::size_t i = 0; i < object.size(); ++i)
      if (object[i].first == key) at = i;  // keys are unique here: at most one hit
  }
  if (at < object.size()) {
    object[at].second = std::move(value);
    return &object[at].second;
  }
  object.emplace_back(key, std::move(value));
  if (top.index) {
    top.index->emplace(key, at);
  } else if (object.size() > kSearched) {
    top.index = std::make_unique<std::unordered_map<std::string, std::size_t>>();
    for (std::size_t i = 0; i < object.size(); ++i) top.index->emplace(object[i].first, i);
  }
  return &object.back().second;
}

}  // namespace orvix::text
