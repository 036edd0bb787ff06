// libcurl, opened on first use. Linked, it and what it brings (OpenSSL,
// GnuTLS, LDAP, SSH and theirs) load and set up before main: 13-20 ms on
// the way to the first window, for a library that a first start often never
// calls. The program calls libcurl only through the functions defined here,
// which open and set it up once, from whichever thread first needs it.
#include <dlfcn.h>
#include <limits.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/types.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <ctime>

// Hidden: the program links with GTK's --export-dynamic, and exported, these
// would be what libcurl's own calls and any other library's bind to.
#pragma GCC visibility push(hidden)
#define CURL_DISABLE_TYPECHECK
#include <curl/curl.h>
#pragma GCC visibility pop

namespace {

// The soname the headers belong to (Debian's libcurl4-openssl-dev).
constexpr const char* kLibrary = "libcurl.so.4";

struct Api {
  decltype(&::curl_slist_append) slist_append;
  decltype(&::curl_slist_free_all) slist_free_all;
  decltype(&::curl_easy_init) easy_init;
  decltype(&::curl_easy_cleanup) easy_cleanup;
  decltype(&::curl_easy_perform) easy_perform;
  decltype(&::curl_easy_pause) easy_pause;
  decltype(&::curl_easy_strerror) easy_strerror;
  CURLcode (*easy_setopt_long)(CURL*, CURLoption, long);
  CURLcode (*easy_setopt_pointer)(CURL*, CURLoption, void*);
  CURLcode (*easy_setopt_function)(CURL*, CURLoption, void (*)());
  CURLcode (*easy_setopt_offset)(CURL*, CURLoption, curl_off_t);
  CURLcode (*easy_getinfo)(CURL*, CURLINFO, void*);
  decltype(&::curl_multi_init) multi_init;
  decltype(&::curl_multi_cleanup) multi_cleanup;
  decltype(&::curl_multi_add_handle) multi_add_handle;
  decltype(&::curl_multi_remove_handle) multi_remove_handle;
  decltype(&::curl_multi_perform) multi_perform;
  decltype(&::curl_multi_poll) multi_poll;
  decltype(&::curl_multi_wakeup) multi_wakeup;
  decltype(&::curl_multi_timeout) multi_timeout;
  decltype(&::curl_multi_info_read) multi_info_read;
};

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "Orvix: cannot load %s: %s\n", kLibrary, what ? what : "unknown error");
  std::abort();
}

template <typename F>
void resolve(void* library, const char* name, F& slot) {
  void* symbol = dlsym(library, name);
  if (!symbol) fail(dlerror());
  slot = reinterpret_cast<F>(symbol);
}

Api load() {
  // Local: nothing else in the process binds to it by accident.
  void* library = dlopen(kLibrary, RTLD_NOW | RTLD_LOCAL);
  if (!library) fail(dlerror());
  Api a{};
  resolve(library, "curl_slist_append", a.slist_append);
  resolve(library, "curl_slist_free_all", a.slist_free_all);
  resolve(library, "curl_easy_init", a.easy_init);
  resolve(library, "curl_easy_cleanup", a.easy_cleanup);
  resolve(library, "curl_easy_perform", a.easy_perform);
  resolve(library, "curl_easy_pause", a.easy_pause);
  resolve(library, "curl_easy_strerror", a.easy_strerror);
  // One variadic function, called with the one argument type that each
  // option's number range stands for.
  resolve(library, "curl_easy_setopt", a.easy_setopt_long);
  resolve(library, "curl_easy_setopt", a.easy_setopt_pointer);
  resolve(library, "curl_easy_setopt", a.easy_setopt_function);
  resolve(library, "curl_easy_setopt", a.easy_setopt_offset);
  resolve(library, "curl_easy_getinfo", a.easy_getinfo);
  resolve(library, "curl_multi_init", a.multi_init);
  resolve(library, "curl_multi_cleanup", a.multi_cleanup);
  resolve(library, "curl_multi_add_handle", a.multi_add_handle);
  resolve(library, "curl_multi_remove_handle", a.multi_remove_handle);
  resolve(library, "curl_multi_perform", a.multi_perform);
  resolve(library, "curl_multi_poll", a.multi_poll);
  resolve(library, "curl_multi_wakeup", a.multi_wakeup);
  resolve(library, "curl_multi_timeout", a.multi_timeout);
  resolve(library, "curl_multi_info_read", a.multi_info_read);
  // Once, before any other call: what curl_global_init is for.
  using GlobalInit = CURLcode (*)(long);
  GlobalInit global_init = nullptr;
  resolve(library, "curl_global_init", global_init);
  if (global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) fail("curl_global_init failed");
  return a;
}

const Api& api() {
  static const Api loaded = load();
  return loaded;
}

}  // namespace

extern "C" {

curl_slist* curl_slist_append(curl_slist* list, const char* text) { return api().slist_append(list, text); }
void curl_slist_free_all(curl_slist* list) { api().slist_free_all(list); }

CURL* curl_easy_init() { return api().easy_init(); }
void curl_easy_cleanup(CURL* easy) { api().easy_cleanup(easy); }
CURLcode curl_easy_perform(CURL* easy) { return api().easy_perform(easy); }
CURLcode curl_easy_pause(CURL* easy, int bitmask) { return api().easy_pause(easy, bitmask); }
const char* curl_easy_strerror(CURLcode code) { return api().easy_strerror(code); }

CURLcode curl_easy_setopt(CURL* easy, CURLoption option, ...) {
  const Api& a = api();
  va_list args;
  va_start(args, option);
  CURLcode rc;
  if (option < CURLOPTTYPE_OBJECTPOINT)
    rc = a.easy_setopt_long(easy, option, va_arg(args, long));
  else if (option < CURLOPTTYPE_FUNCTIONPOINT)
    rc = a.easy_setopt_pointer(easy, option, va_arg(args, void*));
  else if (option < CURLOPTTYPE_OFF_T)
    rc = a.easy_setopt_function(easy, option, va_arg(args, void (*)()));
  else if (option < CURLOPTTYPE_BLOB)
    rc = a.easy_setopt_offset(easy, option, va_arg(args, curl_off_t));
  else
    rc = a.easy_setopt_pointer(easy, option, va_arg(args, void*));  // struct curl_blob*
  va_end(args);
  return rc;
}

CURLcode curl_easy_getinfo(CURL* easy, CURLINFO info, ...) {
  va_list args;
  va_start(args, info);
  void* out = va_arg(args, void*);  // every item is read through a pointer
  va_end(args);
  return api().easy_getinfo(easy, info, out);
}

CURLM* curl_multi_init() { return api().multi_init(); }
CURLMcode curl_multi_cleanup(CURLM* multi) { return api().multi_cleanup(multi); }
CURLMcode curl_multi_add_handle(CURLM* multi, CURL* easy) { return api().multi_add_handle(multi, easy); }
CURLMcode curl_multi_remove_handle(CURLM* multi, CURL* easy) { return api().multi_remove_handle(multi, easy); }
CURLMcode curl_multi_perform(CURLM* multi, int* running) { return api().multi_perform(multi, running); }
CURLMcode curl_multi_poll(CURLM* multi, curl_waitfd extra[], unsigned extra_count, int timeout_ms, int* ready) {
  return api().multi_poll(multi, extra, extra_count, timeout_ms, ready);
}
CURLMcode curl_multi_wakeup(CURLM* multi) { return api().multi_wakeup(multi); }
CURLMcode curl_multi_timeout(CURLM* multi, long* timeout_ms) { return api().multi_timeout(multi, timeout_ms); }
CURLMsg* curl_multi_info_read(CURLM* multi, int* left) { return api().multi_info_read(multi, left); }

}  // extern "C"
