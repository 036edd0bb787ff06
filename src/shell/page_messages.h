#pragma once
// Carrying the page's messages to the command channel and its answers back,
// over WebKit's script message handler with reply.
#include <webkit2/webkit2.h>

#include <functional>

namespace orvix::channel {
class Channel;
}

namespace orvix::shell {

// Registers the handler "orvix" on `ucm`. `on_app_page` tells (UI thread)
// whether the window shows the app's own page: no one else's message is read.
void carry_page_messages(WebKitUserContentManager* ucm, channel::Channel& channel, std::function<bool()> on_app_page);

}  // namespace orvix::shell
