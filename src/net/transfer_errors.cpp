/*
 * Turns a libcurl failure into one line of Vietnamese text for the page. failure_of gathers the
 * code, the host without IPv6 brackets and libcurl's error buffer or its stock text for the code.
 * Given an easy handle, it also gathers the status, OS errno and head size. transfer_error_text
 * picks a message by code, mostly with that detail appended through with_detail. It uses errno,
 * head size, status and head state to split codes that cover several causes.
 */
#include "net/transfer_errors.h"

#include <curl/curl.h>

#include "base/error_text.h"

namespace orvix::net {

TransferFailure failure_of(void* easy, int code, const char* error_buffer, std::string_view host) {
  TransferFailure f;
  f.code = code;
  // A bracketed host loses its brackets, so [::1] becomes ::1 and a lone [] becomes empty.
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  f.host = host;
  // An empty or null error buffer falls back to libcurl's stock text for the code.
  f.detail = error_buffer && *error_buffer ? error_buffer : curl_easy_strerror(static_cast<CURLcode>(code));
  if (easy) {
    long status = 0, os_error = 0, head = 0;
    // A value is stored only when its getinfo succeeds, so a failed query leaves that field as it
    // was.
    if (curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK) f.status = status;
    if (curl_easy_getinfo(easy, CURLINFO_OS_ERRNO, &os_error) == CURLE_OK) f.os_error = os_error;
    if (curl_easy_getinfo(easy, CURLINFO_HEADER_SIZE, &head) == CURLE_OK) f.head_bytes = head;
  }
  return f;
}

std::string transfer_error_text(const TransferFailure& f) {
  const std::string& detail = f.detail;
  // head_done is true once the final head has arrived; the head-size and redirect-address cases
  // below apply only before that.
  const bool in_head = !f.head_done;
  switch (static_cast<CURLcode>(f.code)) {
    case CURLE_COULDNT_RESOLVE_HOST:
      // No detail is added because the host name, when known, already says what could not be
      // resolved.
      return f.host.empty() ? std::string("Không tìm thấy máy chủ.") : "Không tìm thấy máy chủ \"" + f.host + "\".";
    case CURLE_COULDNT_RESOLVE_PROXY:
      return with_detail("Không tìm thấy máy chủ proxy", detail);
    case CURLE_COULDNT_CONNECT:
    case CURLE_INTERFACE_FAILED:
      return with_detail("Không kết nối được tới máy chủ", detail);
    case CURLE_PROXY:
      return with_detail("Không kết nối được qua máy chủ proxy", detail);
    case CURLE_OPERATION_TIMEDOUT:
      return with_detail("Máy chủ phản hồi quá lâu", detail);
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
      return with_detail("Chứng chỉ bảo mật (TLS) của máy chủ không được tin cậy", detail);
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_USE_SSL_FAILED:
    case CURLE_SSL_CLIENTCERT:
      return with_detail("Không lập được kết nối bảo mật (TLS) với máy chủ", detail);
    case CURLE_SEND_ERROR:
      return with_detail("Kết nối với máy chủ bị ngắt khi đang gửi yêu cầu", detail);
    case CURLE_RECV_ERROR:
      // One code for a dropped connection, a head past libcurl's bound and a
      // broken chunked body: the errno and the head's size tell them apart.
      if (f.os_error != 0) return with_detail("Kết nối với máy chủ bị ngắt", detail);
      // CURL_MAX_HTTP_HEADER is libcurl's own bound. An unfinished head past it, with no OS error,
      // is reported as too large rather than malformed.
      if (in_head && f.head_bytes > CURL_MAX_HTTP_HEADER)
        return with_detail("Phần đầu (header) phản hồi của máy chủ quá lớn", detail);
      return with_detail("Máy chủ gửi dữ liệu sai định dạng HTTP", detail);
    case CURLE_OUT_OF_MEMORY:
      // libcurl answers this for a head line longer than it takes; nothing
      // ran out of memory, so its text is left out.
      if (in_head && f.status >= 300 && f.status <= 399 && !f.location)
        return "Địa chỉ chuyển hướng của máy chủ quá dài.";
      if (in_head) return "Phần đầu (header) phản hồi của máy chủ quá lớn.";
      return "Không đủ bộ nhớ để nhận phản hồi của máy chủ.";
    case CURLE_GOT_NOTHING:
      return with_detail("Máy chủ đóng kết nối mà không trả lời", detail);
    case CURLE_PARTIAL_FILE:
      return with_detail("Kết nối bị ngắt trước khi nhận hết phản hồi", detail);
    case CURLE_BAD_CONTENT_ENCODING:
      return with_detail("Không giải nén được nội dung máy chủ gửi", detail);
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
    case CURLE_HTTP3:
    case CURLE_QUIC_CONNECT_ERROR:
      return with_detail("Máy chủ trả lời sai giao thức HTTP", detail);
    case CURLE_URL_MALFORMAT:
      return "Địa chỉ không hợp lệ.";
    // This is the same text as kTooManyRedirects from the redirect policy.
    case CURLE_TOO_MANY_REDIRECTS:
      return "Quá nhiều lần chuyển hướng.";
    case CURLE_FILESIZE_EXCEEDED:
      return with_detail("Phản hồi của máy chủ quá lớn", detail);
    case CURLE_WRITE_ERROR:
    case CURLE_ABORTED_BY_CALLBACK:
      // libcurl reports these codes when one of its callbacks stops the transfer, so both share
      // the "stopped receiving" text.
      return with_detail("Đã dừng nhận phản hồi của máy chủ", detail);
    case CURLE_FAILED_INIT:
    case CURLE_NOT_BUILT_IN:
    case CURLE_BAD_FUNCTION_ARGUMENT:
    case CURLE_UNKNOWN_OPTION:
      return with_detail("Không tạo được yêu cầu HTTP", detail);
    // Any code not listed above gets the generic text with its detail.
    default:
      return with_detail("Trao đổi với máy chủ không thành công", detail);
  }
}

}  // namespace orvix::net
