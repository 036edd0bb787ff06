/*
 * Splits fed bytes into lines ended by CR, LF or CRLF, carrying an unfinished line in pending_
 * across feed calls, and hands each line to line(), which collects data fields and dispatches them
 * on a blank line.
 */
#include "mcp/sse.h"

namespace orvix::mcp {

bool SseReader::feed(std::string_view bytes, const std::function<void(std::string)>& event) {
  if (failed_) return false;
  std::size_t start = 0;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const char c = bytes[i];
    if (c != '\n' && c != '\r') continue;
    // The LF of a CRLF, whether split across two feeds or following a CR in this one, ends no new
    // line.
    if (c == '\n' && after_cr_ && i == start && pending_.empty()) {
      after_cr_ = false;
      start = i + 1;
      continue;
    }
    std::string_view l = bytes.substr(start, i - start);
    if (!pending_.empty()) {
      pending_.append(l);
      line(pending_, event);
      pending_.clear();
    } else {
      line(l, event);
    }
    if (failed_) return false;
    after_cr_ = c == '\r';
    start = i + 1;
  }
  if (start < bytes.size()) {
    after_cr_ = false;
    pending_.append(bytes.substr(start));
    // A line still unfinished past max_ bytes stops the reader for good.
    if (pending_.size() > max_) failed_ = true;
  }
  return !failed_;
}

void SseReader::line(std::string_view l, const std::function<void(std::string)>& event) {
  if (first_line_) {
    first_line_ = false;
    if (l.starts_with("\xEF\xBB\xBF")) l.remove_prefix(3);
  }
  if (l.empty()) {  // dispatch
    // Every blank line commits the id, even when no data was collected.
    last_id_ = id_buffer_;
    if (has_data_) {
      std::string data = std::move(data_);
      data_.clear();
      has_data_ = false;
      if (!data.empty()) event(std::move(data));
    }
    return;
  }
  if (l.front() == ':') return;  // a comment
  std::string_view field = l, value;
  if (const auto colon = l.find(':'); colon != std::string_view::npos) {
    field = l.substr(0, colon);
    value = l.substr(colon + 1);
    if (!value.empty() && value.front() == ' ') value.remove_prefix(1);
  }
  if (field == "data") {
    if (data_.size() + value.size() + 1 > max_) {
      failed_ = true;
      return;
    }
    if (has_data_) data_ += '\n';
    data_.append(value);
    has_data_ = true;
  } else if (field == "id") {
    if (value.find('\0') == std::string_view::npos) id_buffer_ = std::string(value);
  } else if (field == "retry") {
    // Only all-digit values of at most 12 digits, which stoll cannot overflow, are taken.
    if (value.empty() || value.size() > 12 || value.find_first_not_of("0123456789") != std::string_view::npos) return;
    retry_ = std::stoll(std::string(value));
  }
}

}  // namespace orvix::mcp
