#pragma once
// The program's own failures as the user reads them: one Vietnamese sentence
// saying what happened, with what the system or a library said after it in
// parentheses, for whoever has to look further.
#include <string>
#include <string_view>

namespace orvix {

// "{sentence} ({detail})." — `sentence` is given without its final full stop.
// Without a detail: "{sentence}.". The detail is kept on one line, without a
// full stop of its own.
std::string with_detail(std::string_view sentence, std::string_view detail);

// The same with the system's text for an errno value as the detail.
std::string with_system_detail(std::string_view sentence, int error_number);

}  // namespace orvix
