/*
 * Wraps libcurl easy handles and header lists in unique_ptr types whose deleters call the matching
 * libcurl free function.
 */
#pragma once
// Owning handles for libcurl objects.

#include <curl/curl.h>

#include <memory>

namespace orvix::net {

struct EasyCloser {
  void operator()(CURL* p) const { curl_easy_cleanup(p); }
};
struct SlistCloser {
  void operator()(curl_slist* p) const { curl_slist_free_all(p); }
};
using Easy = std::unique_ptr<CURL, EasyCloser>;
using Slist = std::unique_ptr<curl_slist, SlistCloser>;

}  // namespace orvix::net
