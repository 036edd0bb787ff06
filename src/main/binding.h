#pragma once
// Binding of page arguments by name, with the exact failure texts the page
// sees ("invalid args `key` for command `cmd`: ...").
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/result.h"
#include "net/req.h"

namespace orvix::binding {

using json = nlohmann::ordered_json;

// What a JSON value is, in the words of the failure texts: "null",
// "boolean `true`", "integer `300`", "floating point `1.5`", "string \"x\"", "sequence", "map".
std::string describe(const json& value);
std::string invalid_type(const json& value, std::string_view expected);

struct Skill {
  std::string name;
  std::string description;
  std::string body;
};

struct CallReq {
  std::string serverId;
  std::string name;
  std::optional<json> args;
};

// The payload as the dispatcher received it; `raw` marks a byte payload.
struct Args {
  std::string_view command;
  const json& payload;
  bool raw = false;

  Result<std::string> text(std::string_view key) const;
  Result<std::optional<std::string>> optional_text(std::string_view key) const;
  Result<std::vector<std::string>> text_list(std::string_view key) const;
  Result<std::vector<std::uint8_t>> bytes(std::string_view key) const;
  Result<json> value(std::string_view key) const;
  Result<net::Req> req(std::string_view key) const;
  Result<Skill> skill(std::string_view key) const;
  Result<CallReq> call_req(std::string_view key) const;

  // The argument under `key` bound by the kind its C++ type names: text
  // (std::string), optional text, text list, byte array, JSON value, or one
  // of the records Req, Skill, CallReq.
  template <class T>
  Result<T> get(std::string_view key) const {
    if constexpr (std::is_same_v<T, std::string>) return text(key);
    else if constexpr (std::is_same_v<T, std::optional<std::string>>) return optional_text(key);
    else if constexpr (std::is_same_v<T, std::vector<std::string>>) return text_list(key);
    else if constexpr (std::is_same_v<T, std::vector<std::uint8_t>>) return bytes(key);
    else if constexpr (std::is_same_v<T, json>) return value(key);
    else if constexpr (std::is_same_v<T, net::Req>) return req(key);
    else if constexpr (std::is_same_v<T, Skill>) return skill(key);
    else if constexpr (std::is_same_v<T, CallReq>) return call_req(key);
    else static_assert(sizeof(T) == 0, "no argument kind binds this type");
  }

 private:
  // The member under `key`, or the missing-key / bytes-payload failure.
  Result<const json*> lookup(std::string_view key) const;
  Error wrap(std::string_view key, const std::string& message) const;
};

}  // namespace orvix::binding
