#pragma once
// What shortens the way to the first paint and spares memory, apart from
// the window itself.
#include <string>

namespace orvix::shell {

// Before WebKit starts. Without a GPU, no compositing, through WebKit's own
// switch; a value the user set decides.
void choose_compositing();
// Whether choose_compositing set that switch: the applications the app opens
// files with do not inherit it.
bool compositing_switch_set();

// The folder of the module WebKit loads into the page's process: next to the
// binary in a build, ../lib/orvix/web-extensions when installed. Empty when
// neither holds it; the page then runs with WebKit's own settings.
std::string page_extension_dir();

// UI thread, as the page's process starts: readies the script engine that
// reads the page's messages on this thread (see the definition).
void warm_up_js();

}  // namespace orvix::shell
