#pragma once
// Every bound and time limit of the MCP side in one place. The shipped values
// are these defaults; tests shorten them.
#include <chrono>
#include <cstddef>

namespace orvix::mcp {

using std::chrono::milliseconds;

// What a server record from the page may hold beyond the fixed rules (at most
// 64 arguments of 4096 characters, a name of 60).
struct RecordLimits {
  std::size_t depth = 64;            // nesting of a raw record and of an import text
  std::size_t id_bytes = 256;        // the id also names a credential-store entry
  std::size_t command_bytes = 4096;  // no path can be longer
  std::size_t url_bytes = 8192;
  std::size_t map_entries = 64;      // env and headers, each
  std::size_t secret_bytes = 16384;  // env and headers together, as stored
};

struct Limits {
  milliseconds connect{30'000};  // spawn and handshake
  milliseconds listing{30'000};  // the whole tool list
  milliseconds call{120'000};    // one tool call
  milliseconds kill_grace{1'000};      // SIGTERM to SIGKILL
  milliseconds stderr_settle{100};     // a failed handshake waits for the child's last words
  milliseconds default_retry{1'000};   // resuming an event stream the server gave no delay for
  milliseconds max_retry{10'000};      // the longest delay a server may ask for
  milliseconds stream_linger{5'000};   // an event stream left open after its answer
  int resumes = 5;                     // event streams resumed in a row without a new event
  std::size_t message_bytes = 32u << 20;  // one incoming message
  std::size_t message_depth = 256;        // its nesting
  std::size_t queued_bytes = 64u << 20;   // input not yet handled, or output not yet taken, per session
  std::size_t error_body_bytes = 64u << 10;  // kept of an HTTP error answer
  std::size_t tool_pages = 100;
  std::size_t tools = 1000;
  std::size_t tool_list_bytes = 4u << 20;  // the listed tools as JSON text
  std::size_t argument_bytes = 16u << 20;  // a call's arguments as JSON text
  std::size_t result_chars = 30'000;
  std::size_t stderr_tail = 2000;
  std::size_t servers = 100;
  RecordLimits record;
};

}  // namespace orvix::mcp
