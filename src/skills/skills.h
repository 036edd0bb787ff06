#pragma once
// The skill store: one folder per skill under skills/ in the data folder,
// each holding a SKILL.md with a small front matter. Names are checked before
// any path is built, and nothing at or below skills/ is reached through a
// link, so a planted link can neither expose another file to the model nor
// redirect a write.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "platform/host.h"

namespace orvix::skills {

// Larger files are not skills: listing skips them and reading refuses them,
// so a stray file never costs the UI thread more than this.
inline constexpr std::size_t kMaxFileBytes = 1 << 20;

// ^[a-z0-9][a-z0-9-]{0,63}$
bool valid_name(std::string_view name);

struct Parsed {
  std::string name;
  std::string description;
  std::string body;
};
// Nothing when the text is not a well-formed SKILL.md.
std::optional<Parsed> parse_front_matter(std::string_view text);

// Commands; all run on the UI thread.
Result<json> skills_list(Host& host);
Result<json> skills_read(Host& host, std::string_view name);
Result<json> skills_write(Host& host, std::string_view name, std::string_view description, std::string_view body);
Result<json> skills_delete(Host& host, std::string_view name);

}  // namespace orvix::skills
