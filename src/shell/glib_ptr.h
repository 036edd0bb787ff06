/*
 * Deleters that let std::unique_ptr own GObject references, GErrors and g_malloc'd strings,
 * releasing each with its GLib free call.
 */
#pragma once
// Owners for GLib's objects, errors and strings.
#include <glib-object.h>

#include <memory>

namespace orvix::shell {

struct GObjectUnref {
  void operator()(gpointer p) const {
    if (p) g_object_unref(p);
  }
};
// GPtr adopts a reference the caller already holds and never adds one.
template <class T>
using GPtr = std::unique_ptr<T, GObjectUnref>;

struct GErrorFree {
  void operator()(GError* e) const {
    if (e) g_error_free(e);
  }
};
using ErrorPtr = std::unique_ptr<GError, GErrorFree>;

struct GFree {
  void operator()(gpointer p) const { g_free(p); }
};
using GCharPtr = std::unique_ptr<char, GFree>;

}  // namespace orvix::shell
