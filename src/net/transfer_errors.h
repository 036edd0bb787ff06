#pragma once
// What the user reads when libcurl ends an exchange with a server: one
// Vietnamese sentence saying what happened, libcurl's own text after it in
// parentheses where that text is true. Shared by the page download and the
// MCP HTTP transport; the relay passes libcurl's text on as it is.
#include <string>
#include <string_view>

namespace orvix::net {

// What a transfer knew when libcurl ended it.
struct TransferFailure {
  int code = 0;              // the CURLcode
  std::string detail;        // libcurl's text: its error buffer, else its code's text
  std::string host;          // the URL's host, without brackets
  bool head_done = false;    // the final response head had come in whole
  long status = 0;           // the status of the head being read; 0 before its status line
  bool location = false;     // that head had a Location line
  long long head_bytes = 0;  // head bytes libcurl took in, the refused ones included
  long os_error = 0;         // the errno libcurl saw last, 0 for none
};

// Fills what libcurl keeps on the handle (`easy` is a CURL*) and the URL's
// host; the caller adds what only it saw of the head.
TransferFailure failure_of(void* easy, int code, const char* error_buffer, std::string_view host);

std::string transfer_error_text(const TransferFailure& failure);

}  // namespace orvix::net
