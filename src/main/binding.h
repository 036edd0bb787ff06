#pragma once
// Binding of page arguments by name, with the exact failure texts the page
// sees ("invalid args `key` for command `cmd`: ...").
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "main/result.h"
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

 private:
  // The member under `key`, or the missing-key / bytes-payload failure.
  Result<const json*> lookup(std::string_view key) const;
  Error wrap(std::string_view key, const std::string& message) const;
};

}  // namespace orvix::binding
