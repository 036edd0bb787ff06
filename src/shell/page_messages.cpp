#include "shell/page_messages.h"

#include <cstddef>
#include <memory>
#include <string>
#include <utility>

#include "channel/channel.h"
#include "shell/glib_ptr.h"

namespace orvix::shell {
namespace {

// A page message's reply, kept until the channel answers it (on the UI
// thread). WebKit's objects are the UI thread's: whatever thread lets go of
// an unanswered one last, it is released there, and WebKit then rejects the
// page's promise.
class PendingReply {
 public:
  PendingReply(WebKitScriptMessageReply* reply, JSCContext* jsc) : reply_(reply), jsc_(jsc) {
    webkit_script_message_reply_ref(reply_);
    g_object_ref(jsc_);
  }
  ~PendingReply() {
    if (!reply_) return;
    struct Refs {
      WebKitScriptMessageReply* reply;
      JSCContext* jsc;
    };
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          std::unique_ptr<Refs> refs(static_cast<Refs*>(data));
          release(refs->reply, refs->jsc);
          return G_SOURCE_REMOVE;
        },
        new Refs{reply_, jsc_}, nullptr);
  }
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;

  // UI thread, once.
  void send(const std::string& text) {
    if (!reply_) return;
    GPtr<JSCValue> value(jsc_value_new_string(jsc_, text.c_str()));
    webkit_script_message_reply_return_value(reply_, value.get());
    release(std::exchange(reply_, nullptr), std::exchange(jsc_, nullptr));
  }

 private:
  static void release(WebKitScriptMessageReply* reply, JSCContext* jsc) {
    webkit_script_message_reply_unref(reply);
    g_object_unref(jsc);
  }

  WebKitScriptMessageReply* reply_;
  JSCContext* jsc_;
};

// A function of the message's own script context (not the page's), made once.
JSCValue* message_function(JSCValue* value, const char* key, const char* source) {
  JSCContext* jsc = jsc_value_get_context(value);
  auto* fn = static_cast<JSCValue*>(g_object_get_data(G_OBJECT(jsc), key));
  if (!fn) {
    fn = jsc_context_evaluate(jsc, source, -1);
    g_object_set_data_full(G_OBJECT(jsc), key, fn, g_object_unref);
  }
  return fn;
}

// The message's length in UTF-16 units, read without copying it out of the
// script engine (a page can post a string of any size).
double message_length(JSCValue* value) {
  JSCValue* length = message_function(value, "orvix-length", "(function (s) { return s.length; })");
  GPtr<JSCValue> n(jsc_value_function_call(length, JSC_TYPE_VALUE, value, G_TYPE_NONE));
  return n ? jsc_value_to_double(n.get()) : 0;
}

// The message's first `n` UTF-16 units, copied out alone.
std::string message_head(JSCValue* value, std::size_t n) {
  JSCValue* slice = message_function(value, "orvix-head", "(function (s, n) { return s.slice(0, n); })");
  GPtr<JSCValue> head(
      jsc_value_function_call(slice, JSC_TYPE_VALUE, value, G_TYPE_UINT, static_cast<guint>(n), G_TYPE_NONE));
  GCharPtr text(head && jsc_value_is_string(head.get()) ? jsc_value_to_string(head.get()) : nullptr);
  return text ? std::string(text.get()) : std::string();
}

struct Carrier {
  channel::Channel& channel;
  std::function<bool()> on_app_page;
};

gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
  auto* carrier = static_cast<Carrier*>(data);
  channel::Channel& channel = carrier->channel;
  auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(value));
  channel::Answer answer = [pending](std::string text) { pending->send(text); };
  // Whatever posts it, a message is text from the app's own page; its token
  // (ASCII) is checked before the rest is copied out, then its size.
  const std::size_t head = channel.token().size() + 1;
  if (!jsc_value_is_string(value) || !carrier->on_app_page() || !channel.opens(message_head(value, head)))
    return channel.refuse(answer, channel::kRefused), TRUE;
  if (message_length(value) > static_cast<double>(channel::kMaxMessageBytes))
    return channel.refuse(answer, channel::kTooLarge), TRUE;
  GCharPtr text(jsc_value_to_string(value));
  channel.receive(std::string(text.get()), std::move(answer));
  return TRUE;
}

}  // namespace

void carry_page_messages(WebKitUserContentManager* ucm, channel::Channel& channel, std::function<bool()> on_app_page) {
  webkit_user_content_manager_register_script_message_handler_with_reply(ucm, "orvix", nullptr);
  g_signal_connect_data(ucm, "script-message-with-reply-received::orvix", G_CALLBACK(on_script_message),
                        std::make_unique<Carrier>(Carrier{channel, std::move(on_app_page)}).release(),
                        [](gpointer data, GClosure*) { std::unique_ptr<Carrier> owned(static_cast<Carrier*>(data)); },
                        GConnectFlags(0));
}

}  // namespace orvix::shell
