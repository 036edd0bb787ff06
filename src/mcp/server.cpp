/*
 * Converts configured servers between the Server struct and JSON. build_written emits the five
 * fixed keys and then each optional field that is set, in declared order, and written_form
 * reorders its top-level keys by byte order. read_server goes the other way and accepts an object
 * or a ten-element array. The sorting helpers rebuild objects in key order, and secrets_value
 * packs env and headers into one compact JSON string for the credential store.
 */
#include "mcp/server.h"

namespace orvix::mcp {
namespace {

json build_written(const Server& s) {
  json out = json::object();
  out["id"] = s.id;
  out["name"] = s.name;
  out["transport"] = s.transport;
  out["enabled"] = s.enabled;
  out["autoApprove"] = s.autoApprove;
  if (s.command) out["command"] = *s.command;
  if (s.args) out["args"] = *s.args;
  if (s.env) out["env"] = *s.env;
  if (s.url) out["url"] = *s.url;
  if (s.headers) out["headers"] = *s.headers;
  return out;
}

bool read_text(const json& v, std::string& out) {
  if (!v.is_string()) return false;
  out = v.get<std::string>();
  return true;
}

// Missing and null both leave the field unset and count as success; only a present value of the
// wrong type fails.
bool read_optional_text(const json* v, std::optional<std::string>& out) {
  if (!v || v->is_null()) return true;
  std::string text;
  if (!read_text(*v, text)) return false;
  out = std::move(text);
  return true;
}

bool read_optional_list(const json* v, std::optional<std::vector<std::string>>& out) {
  if (!v || v->is_null()) return true;
  if (!v->is_array()) return false;
  std::vector<std::string> list;
  for (const auto& item : *v) {
    if (!item.is_string()) return false;
    list.push_back(item.get<std::string>());
  }
  out = std::move(list);
  return true;
}

// Every value must be a string; one number among them rejects the whole map.
bool read_optional_map(const json* v, std::optional<StringMap>& out) {
  if (!v || v->is_null()) return true;
  if (!v->is_object()) return false;
  StringMap map;
  for (const auto& [key, value] : v->items()) {
    if (!value.is_string()) return false;
    map[key] = value.get<std::string>();
  }
  out = std::move(map);
  return true;
}

}  // namespace

// The maps come sorted already (std::map); only the top level is not.
json written_form(const Server& s) { return sorted_top_keys(build_written(s)); }

json written_form_declared(const Server& s) { return build_written(s); }

// Takes the value by copy so each field's value can be moved into the new object, which is
// appended to in ascending key order.
json sorted_top_keys(json value) {
  if (!value.is_object()) return value;
  json out = json::object();
  auto& sorted = out.get_ref<json::object_t&>();
  for (auto* field : fields_by_key(value.get_ref<json::object_t&>()))
    sorted.emplace_back(field->first, std::move(field->second));
  return out;
}

json sorted_keys(const json& value) {
  if (value.is_array()) {
    json out = json::array();
    for (const auto& item : value) out.push_back(sorted_keys(item));
    return out;
  }
  if (!value.is_object()) return value;
  json out = json::object();
  auto& object = out.get_ref<json::object_t&>();
  for (const auto* field : fields_by_key(value.get_ref<const json::object_t&>()))
    object.emplace_back(field->first, sorted_keys(field->second));
  return out;
}

std::optional<Server> read_server(const json& value) {
  // The ten fields in declared order, found by key or by position.
  static constexpr const char* kFields[] = {"id",      "name", "transport", "enabled", "autoApprove",
                                            "command", "args", "env",       "url",     "headers"};
  // Null pointers mark keys absent from an object; an array supplies all ten positions, nulls
  // included.
  const json* field[10] = {};
  if (value.is_object()) {
    for (int i = 0; i < 10; ++i) {
      auto it = value.find(kFields[i]);
      if (it != value.end()) field[i] = &*it;
    }
  } else if (value.is_array() && value.size() == 10) {
    for (int i = 0; i < 10; ++i) field[i] = &value[static_cast<std::size_t>(i)];
  } else {
    return std::nullopt;
  }
  Server s;
  // The first five are required even though Server has defaults for enabled and autoApprove: an
  // object without "enabled" is rejected.
  for (int i = 0; i < 5; ++i)
    if (!field[i]) return std::nullopt;
  if (!read_text(*field[0], s.id) || !read_text(*field[1], s.name) || !read_text(*field[2], s.transport))
    return std::nullopt;
  if (!field[3]->is_boolean() || !field[4]->is_boolean()) return std::nullopt;
  s.enabled = field[3]->get<bool>();
  s.autoApprove = field[4]->get<bool>();
  if (!read_optional_text(field[5], s.command) || !read_optional_list(field[6], s.args) ||
      !read_optional_map(field[7], s.env) || !read_optional_text(field[8], s.url) ||
      !read_optional_map(field[9], s.headers))
    return std::nullopt;
  return s;
}

std::string value_text(const json& value) {
  if (value.is_string()) return value.get<std::string>();
  // The string "x" gives x without quotes, the number 5 gives 5, and an object gives its compact
  // JSON.
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

StringMap map_from_object(const json& object) {
  StringMap map;
  if (!object.is_object()) return map;
  for (const auto& [key, value] : object.items()) map[key] = value_text(value);
  return map;
}

std::optional<std::string> secrets_value(const Server& s) {
  json secrets = json::object();
  // Empty maps count as absent, so a server with env {} and no headers has no secret value.
  if (s.env && !s.env->empty()) secrets["env"] = *s.env;
  if (s.headers && !s.headers->empty()) secrets["headers"] = *s.headers;
  if (secrets.empty()) return std::nullopt;
  // "env" sorts before "headers" and both maps are std::map, so the text has sorted keys at every
  // level.
  return secrets.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string secret_name(const std::string& id) { return "mcp:" + id; }

}  // namespace orvix::mcp
