#pragma once
// An event-stream reader as the HTML standard defines it, fed in pieces of
// any size, bounded in the size of one event.
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace orvix::mcp {

class SseReader {
 public:
  // A resumed stream starts from the last event id and delay of the one before.
  explicit SseReader(std::size_t max_event_bytes, std::string last_id = {}, std::optional<long long> retry = {})
      : max_(max_event_bytes), id_buffer_(last_id), last_id_(std::move(last_id)), retry_(retry) {}

  // Calls `event` with each dispatched event's data (events with empty data
  // are not passed on). False once a line or an event has grown past the
  // bound; the reader then takes nothing more.
  bool feed(std::string_view bytes, const std::function<void(std::string data)>& event);

  // The id of the last dispatched event ("" when none was given).
  const std::string& last_event_id() const { return last_id_; }
  // The reconnection time the stream asked for, in milliseconds.
  std::optional<long long> retry() const { return retry_; }

 private:
  void line(std::string_view l, const std::function<void(std::string)>& event);

  std::size_t max_;
  bool failed_ = false;
  bool first_line_ = true;  // the only place a byte-order mark may stand
  bool after_cr_ = false;  // a CR ended the last line; a LF right after it belongs to it
  std::string pending_;    // the unfinished line
  std::string data_;
  bool has_data_ = false;
  std::string id_buffer_;
  std::string last_id_;
  std::optional<long long> retry_;
};

}  // namespace orvix::mcp
