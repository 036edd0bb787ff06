/*
 * Turns a command's JSON payload into typed arguments and builds the failure texts the page sees,
 * worded in Rust style. Each Args method first calls lookup, which fails on a byte payload or a
 * missing key, then checks the value's kind and passes any failure through wrap, which prefixes
 * the key and command. Records bind through bind_record from a list of Fields whose lambdas write
 * into a local record that the method returns. describe, quote and float_text render the offending
 * value inside those texts.
 */
#include "main/binding.h"

#include <charconv>
#include <cmath>
#include <functional>

namespace orvix::binding {
namespace {

// Rust-style Debug form of a string, as the reader's messages quote it.
std::string quote(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          char buf[12];
          std::snprintf(buf, sizeof buf, "\\u{%x}", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

// to_chars writes the shortest text that reads back to the same double; a result without point or
// exponent gains ".0", so 3.0 prints as 3.0 rather than 3, while 1e20 stays 1e+20.
std::string float_text(double d) {
  if (!std::isfinite(d)) return std::isnan(d) ? "NaN" : (d > 0 ? "inf" : "-inf");
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, d);
  std::string s(buf, res.ptr);
  if (s.find_first_of(".eE") == std::string::npos) s += ".0";
  return s;
}

// Fields of a record in declared order; each binds from one JSON value.
struct Field {
  const char* name;
  bool required;  // absent (and for text, null) fails
  std::function<Result<void>(const json&)> bind;
};

// An array binds by position and ignores the required flags: every field needs an element, so
// Skill given ["a","b"] fails with "invalid length 2, expected struct Skill with 3 elements" after
// binding the first two, and extra elements fail only once all fields bound.
Result<void> bind_record(const json& v, std::string_view record, std::vector<Field>& fields) {
  std::string expected = "struct " + std::string(record);
  if (v.is_array()) {
    for (size_t i = 0; i < fields.size(); ++i) {
      if (i >= v.size())
        return err("invalid length " + std::to_string(v.size()) + ", expected " + expected + " with " +
                   std::to_string(fields.size()) + " elements");
      auto r = fields[i].bind(v[i]);
      if (!r) return r;
    }
    if (v.size() > fields.size())
      return err("invalid length " + std::to_string(v.size()) + ", expected fewer elements in array");
    return {};
  }
  if (!v.is_object()) return err(invalid_type(v, expected));
  std::vector<bool> seen(fields.size(), false);
  // Object keys that name no field are skipped; a field that fails to bind stops the whole record
  // at once.
  for (auto it = v.begin(); it != v.end(); ++it) {
    for (size_t i = 0; i < fields.size(); ++i) {
      if (it.key() != fields[i].name) continue;
      seen[i] = true;
      auto r = fields[i].bind(it.value());
      if (!r) return r;
    }
  }
  // Missing required fields are checked after every present one bound, so a wrong type in a
  // present field is reported before a missing one.
  for (size_t i = 0; i < fields.size(); ++i)
    if (!seen[i] && fields[i].required) return err(std::string("missing field `") + fields[i].name + "`");
  return {};
}

Result<void> to_text(const json& v, std::string& out) {
  if (!v.is_string()) return err(invalid_type(v, "a string"));
  out = v.get<std::string>();
  return {};
}

Result<void> to_optional_text(const json& v, std::optional<std::string>& out) {
  if (v.is_null()) {
    out.reset();
    return {};
  }
  if (!v.is_string()) return err(invalid_type(v, "a string"));
  out = v.get<std::string>();
  return {};
}

}  // namespace

// Binary values read as "sequence" like arrays; the default covers nlohmann's discarded kind.
std::string describe(const json& v) {
  switch (v.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case json::value_t::number_integer: return "integer `" + std::to_string(v.get<std::int64_t>()) + "`";
    case json::value_t::number_unsigned: return "integer `" + std::to_string(v.get<std::uint64_t>()) + "`";
    case json::value_t::number_float: return "floating point `" + float_text(v.get<double>()) + "`";
    case json::value_t::string: return "string " + quote(v.get<std::string>());
    case json::value_t::array:
    case json::value_t::binary: return "sequence";
    case json::value_t::object: return "map";
    default: return "unit value";
  }
}

std::string invalid_type(const json& v, std::string_view expected) {
  return "invalid type: " + describe(v) + ", expected " + std::string(expected);
}

Error Args::wrap(std::string_view key, const std::string& message) const {
  return err("invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " + message);
}

// A payload that is not an object counts as lacking every key, so it gets the missing-key text.
Result<const json*> Args::lookup(std::string_view key) const {
  if (raw)
    return wrap(key, "command " + std::string(command) + " expected a value for key " + std::string(key) +
                         " but the IPC call used a bytes payload");
  if (payload.is_object()) {
    auto it = payload.find(key);
    if (it != payload.end()) return &*it;
  }
  return wrap(key, "command " + std::string(command) + " missing required key " + std::string(key));
}

Result<std::string> Args::text(std::string_view key) const {
  auto v = lookup(key);
  if (!v) return Error{v.error()};
  std::string out;
  if (auto r = to_text(**v, out); !r) return wrap(key, r.error());
  return out;
}

// Unlike text, an absent key or a non-object payload gives an empty optional, not a failure; only
// a byte payload still fails, with lookup's text.
Result<std::optional<std::string>> Args::optional_text(std::string_view key) const {
  if (raw) return Error{lookup(key).error()};
  if (!payload.is_object() || !payload.contains(key)) return std::optional<std::string>{};
  std::optional<std::string> out;
  if (auto r = to_optional_text(payload.at(std::string(key)), out); !r) return wrap(key, r.error());
  return out;
}

Result<std::vector<std::string>> Args::text_list(std::string_view key) const {
  auto v = lookup(key);
  if (!v) return Error{v.error()};
  const json& a = **v;
  if (!a.is_array()) return wrap(key, invalid_type(a, "a sequence"));
  std::vector<std::string> out;
  out.reserve(a.size());
  for (const auto& e : a) {
    if (!e.is_string()) return wrap(key, invalid_type(e, "a string"));
    out.push_back(e.get<std::string>());
  }
  return out;
}

// A JSON binary value is taken whole; otherwise each array element must be an integer from 0 to
// 255, so [1, 300] fails with "invalid value: integer `300`, expected u8" and 1.0 fails as an
// invalid type.
Result<std::vector<std::uint8_t>> Args::bytes(std::string_view key) const {
  auto v = lookup(key);
  if (!v) return Error{v.error()};
  const json& a = **v;
  if (a.is_binary()) return std::vector<std::uint8_t>(a.get_binary().begin(), a.get_binary().end());
  if (!a.is_array()) return wrap(key, invalid_type(a, "a sequence"));
  std::vector<std::uint8_t> out;
  out.reserve(a.size());
  for (const auto& e : a) {
    if (e.is_number_unsigned()) {
      auto n = e.get<std::uint64_t>();
      if (n > 255) return wrap(key, "invalid value: " + describe(e) + ", expected u8");
      out.push_back(static_cast<std::uint8_t>(n));
    } else if (e.is_number_integer()) {
      auto n = e.get<std::int64_t>();
      if (n < 0 || n > 255) return wrap(key, "invalid value: " + describe(e) + ", expected u8");
      out.push_back(static_cast<std::uint8_t>(n));
    } else {
      return wrap(key, invalid_type(e, "u8"));
    }
  }
  return out;
}

Result<json> Args::value(std::string_view key) const {
  auto v = lookup(key);
  if (!v) return Error{v.error()};
  return **v;
}

// Only url is required; each lambda writes into r by reference, so fields absent from an object
// stay at their defaults.
Result<net::Req> Args::req(std::string_view key) const {
  auto v = lookup(key);
  if (!v) return Error{v.error()};
  net::Req r;
  std::vector<Field> fields = {
      {"id", false, [&](const json& x) { return to_optional_text(x, r.id); }},
      {"url", true, [&](const json& x) { return to_text(x, r.url); }},
      {"method", false, [&](const json& x) { return to_optional_text(x, r.method); }},
      {"headers", false,
       [&](const json& x) -> Result<void> {
         if (x.is_null()) {
           r.headers.reset();
           return {};
         }
         // headers must be a map or null; the map is kept as given, its values unchecked.
         if (!x.is_object()) return err(invalid_type(x, "a map"));
         r.headers = x;
         return {};
       }},
      {"body", false, [&](const json& x) { return to_optional_text(x, r.body); }},
  };
  if (auto b = bind_record(**v, "Req", fields); !b) return wrap(key, b.error());
  return r;
}

Result<Skill> Args::skill(std::string_view key) const {
  auto v = lookup(key);
  if (!v) return Error{v.error()};
  Skill s;
  std::vector<Field> fields = {
      {"name", true, [&](const json& x) { return to_text(x, s.name); }},
      {"description", true, [&](const json& x) { return to_text(x, s.description); }},
      {"body", true, [&](const json& x) { return to_text(x, s.body); }},
  };
  if (auto b = bind_record(**v, "Skill", fields); !b) return wrap(key, b.error());
  return s;
}

Result<CallReq> Args::call_req(std::string_view key) const {
  auto v = lookup(key);
  if (!v) return Error{v.error()};
  CallReq c;
  std::vector<Field> fields = {
      {"serverId", true, [&](const json& x) { return to_text(x, c.serverId); }},
      {"name", true, [&](const json& x) { return to_text(x, c.name); }},
      {"args", false,
       [&](const json& x) -> Result<void> {
         // args takes any JSON value as is; only null becomes no value.
         if (x.is_null())
           c.args.reset();
         else
           c.args = x;
         return {};
       }},
  };
  if (auto b = bind_record(**v, "CallReq", fields); !b) return wrap(key, b.error());
  return c;
}

}  // namespace orvix::binding
