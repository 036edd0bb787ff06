// Loaded by WebKit into the page's process, before any page: the only place
// where that process's allocator can be set. It offers the page nothing.
#include <dlfcn.h>
#include <webkit2/webkit-web-extension.h>

#include "shell/page/allocator_tuning.h"

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension*) {
  // JavaScriptCore's library exports its allocator's settings; a WebKit
  // without them is left alone.
  orvix::page::tune_allocator(static_cast<double*>(dlsym(RTLD_DEFAULT, "pas_scavenger_period_in_milliseconds")),
                              static_cast<std::uint64_t*>(dlsym(RTLD_DEFAULT, "pas_scavenger_max_epoch_delta")));
}
