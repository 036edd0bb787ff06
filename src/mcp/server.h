#pragma once
// One configured MCP server and its JSON forms.
#include <algorithm>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace orvix::mcp {

// The program's one JSON type: objects keep their keys in the order written.
// Where an order is fixed (the views and the configuration file: ascending
// byte order), the keys are put in that order (sorted_keys).
using json = nlohmann::ordered_json;

using StringMap = std::map<std::string, std::string>;  // ascending byte order

struct Server {
  std::string id;
  std::string name;
  std::string transport;  // "stdio" or "http" (a hand-edited file may hold anything)
  bool enabled = true;
  bool autoApprove = false;
  std::optional<std::string> command;
  std::optional<std::vector<std::string>> args;
  std::optional<StringMap> env;
  std::optional<std::string> url;
  std::optional<StringMap> headers;

  bool is_http() const { return transport == "http"; }
};

// Written form: the five fixed keys always, the optional ones when present,
// in ascending byte order.
json written_form(const Server& s);
// The same keys in declared order.
json written_form_declared(const Server& s);

// Pointers to an object's fields (a json::object_t, const or not) in
// ascending byte order of their keys; std::string compares as unsigned bytes.
template <class Object>
auto fields_by_key(Object& object) {
  std::vector<decltype(&*object.begin())> fields;
  fields.reserve(object.size());
  for (auto& field : object) fields.push_back(&field);
  std::sort(fields.begin(), fields.end(), [](const auto* a, const auto* b) { return a->first < b->first; });
  return fields;
}

// The value with the keys of every object in ascending byte order.
json sorted_keys(const json& value);
// The same for the object's own keys only, its values left as they are.
json sorted_top_keys(json value);

// Read form of the configuration file: an object by key (optional keys may be
// missing or null, unknown keys ignored) or an array of exactly the ten values
// in declared order. Nothing when the value is not a readable record.
std::optional<Server> read_server(const json& value);

// A map from a JSON object: strings as their text, anything else as its
// compact JSON text.
StringMap map_from_object(const json& object);

// A JSON value as text: a string as itself, anything else compact.
std::string value_text(const json& value);

// The credential-store value of a server's env and headers (compact JSON,
// sorted keys), or nothing when both are absent or empty.
std::optional<std::string> secrets_value(const Server& s);

// "mcp:" + id.
std::string secret_name(const std::string& id);

}  // namespace orvix::mcp
