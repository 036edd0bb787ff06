// GTK 3 + WebKitGTK back end of the platform layer.
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "assets/assets.h"
#include "base/random.h"
#include "build_config.h"
#include "main/app_commands.h"
#include "main/dispatcher.h"
#include "channel/channel.h"
#include "mcp/state.h"
#include "net/state.h"
#include "platform/shell.h"
#include "shell_script.h"

namespace orvix::shell {
namespace {

struct GObjectUnref {
  void operator()(gpointer p) const {
    if (p) g_object_unref(p);
  }
};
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
using GString_ = std::unique_ptr<char, GFree>;

void replace_all(std::string& s, const std::string& from, const std::string& to) {
  for (size_t pos = 0; (pos = s.find(from, pos)) != std::string::npos; pos += to.size()) s.replace(pos, from.size(), to);
}

class App;

// WEBKIT_DISABLE_COMPOSITING_MODE was set by the app (choose_compositing):
// the applications it opens files with do not inherit it.
bool compositing_switch_set = false;

class GtkHost final : public Host {
 public:
  explicit GtkHost(App& app) : app_(app) {}
  bool copy_text(const std::string& text) override;
  std::optional<std::filesystem::path> data_dir() override;
  void emit(const std::string& event, json payload) override;
  bool hold_events(std::function<void()> resume) override;
  CredentialStore& credentials() override {
    std::call_once(store_once_, [this] { store_ = make_system_credential_store(); });
    return *store_;
  }
  std::optional<std::filesystem::path> downloads_dir() override;
  Result<std::optional<std::filesystem::path>> save_dialog(
      const std::string& default_name, const std::optional<std::filesystem::path>& start_folder) override;
  Result<void> open_file(const std::filesystem::path& path) override;

 private:
  App& app_;
  std::once_flag store_once_;
  std::unique_ptr<CredentialStore> store_;
};

class App {
 public:
  App(const Options& options, net::State& net, mcp::State& mcp)
      : options(options),
        net(net),
        mcp(mcp),
        host(*this),
        ctx{host, net, mcp, tasks, keyring},
        channel(random_hex(32), channel::Channel::Hooks{
                                    [this] { schedule_drain(); },
                                    [this](std::string_view name, std::string args, channel::Reply reply) {
                                      return dispatch_command(ctx, name, Payload::text(std::move(args)),
                                                              std::move(reply));
                                    },
                                }) {}

  // Any thread.
  void schedule_drain() {
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer self) -> gboolean {
          static_cast<App*>(self)->channel.drain();
          return G_SOURCE_REMOVE;
        },
        this, nullptr);
  }

  Options options;
  net::State& net;
  mcp::State& mcp;
  GtkHost host;
  TaskPool tasks;
  SerialWorker keyring;
  Context ctx;
  channel::Channel channel;
  GtkApplication* gtk_app = nullptr;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  WebKitWebContext* web_context = nullptr;
  JSCContext* warm_js = nullptr;  // see warm_up_js
  bool left_app_page = false;  // the window's frame committed to something else
  bool close_requested = false;
  bool close_started = false;
  bool close_done = false;

  std::filesystem::path data_path() const {
    return std::filesystem::path(g_get_user_data_dir()) / ORVIX_APP_ID;
  }
};

bool GtkHost::copy_text(const std::string& text) {
  GtkClipboard* cb = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  if (!cb) return false;
  gtk_clipboard_set_text(cb, text.data(), static_cast<gint>(text.size()));
  gtk_clipboard_store(cb);
  return true;
}

std::optional<std::filesystem::path> GtkHost::data_dir() {
  const char* base = g_get_user_data_dir();
  if (!base || !*base) return std::nullopt;
  return app_.data_path();
}

void GtkHost::emit(const std::string& event, json payload) { app_.channel.emit(event, payload); }

bool GtkHost::hold_events(std::function<void()> resume) { return app_.channel.hold(std::move(resume)); }

// ---- save dialog and opener ------------------------------------------------

std::optional<std::filesystem::path> GtkHost::downloads_dir() {
  const char* dir = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  if (!dir || !*dir || !g_file_test(dir, G_FILE_TEST_IS_DIR)) return std::nullopt;
  return std::filesystem::path(dir);
}

using SaveChoice = Result<std::optional<std::filesystem::path>>;

// What a waiting worker gets back. A dialog that goes away without an answer
// counts as cancelled, so the worker is never left waiting on nothing.
struct SaveWait {
  std::promise<SaveChoice> promise;
  bool answered = false;
  void answer(SaveChoice choice) {
    if (answered) return;
    answered = true;
    promise.set_value(std::move(choice));
  }
  ~SaveWait() { answer(std::optional<std::filesystem::path>{}); }
};

SaveChoice chosen_path(GtkFileChooser* chooser) {
  GString_ filename(gtk_file_chooser_get_filename(chooser));
  if (filename) return std::optional<std::filesystem::path>(std::filesystem::path(filename.get()));
  GString_ uri(gtk_file_chooser_get_uri(chooser));
  GError* error = nullptr;
  GString_ local(g_filename_from_uri(uri ? uri.get() : "", nullptr, &error));
  ErrorPtr owned(error);
  if (local) return std::optional<std::filesystem::path>(std::filesystem::path(local.get()));
  return err(owned ? owned->message : "Không lấy được đường dẫn tệp đã chọn.");
}

void on_save_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  auto* wait = static_cast<SaveWait*>(data);
  // Escape, the Cancel button and closing the dialog are all a cancel.
  if (response == GTK_RESPONSE_ACCEPT)
    wait->answer(chosen_path(GTK_FILE_CHOOSER(dialog)));
  else
    wait->answer(std::optional<std::filesystem::path>{});
  g_object_unref(dialog);  // frees the wait with it
}

// UI thread. Shown, never run: gtk_native_dialog_run would spin a nested loop
// and hold up every other command's reply until the user answers.
void show_save_dialog(App& app, const std::string& default_name, const std::optional<std::filesystem::path>& start,
                      std::unique_ptr<SaveWait> wait) {
  GtkWindow* parent = app.window ? GTK_WINDOW(app.window) : nullptr;
  GtkFileChooserNative* dialog =
      gtk_file_chooser_native_new(nullptr, parent, GTK_FILE_CHOOSER_ACTION_SAVE, nullptr, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  if (start) gtk_file_chooser_set_current_folder(chooser, start->c_str());
  gtk_file_chooser_set_current_name(chooser, default_name.c_str());
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  SaveWait* raw = wait.release();
  g_object_set_data_full(G_OBJECT(dialog), "orvix-save-wait", raw,
                         [](gpointer p) { std::unique_ptr<SaveWait> owned(static_cast<SaveWait*>(p)); });
  g_signal_connect(dialog, "response", G_CALLBACK(on_save_response), raw);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

SaveChoice GtkHost::save_dialog(const std::string& default_name,
                                const std::optional<std::filesystem::path>& start_folder) {
  // Waiting here on the UI thread would wait forever for itself.
  if (g_main_context_is_owner(g_main_context_default())) std::abort();
  auto wait = std::make_unique<SaveWait>();
  auto answer = wait->promise.get_future();
  App& app = app_;
  auto held = std::make_shared<std::unique_ptr<SaveWait>>(std::move(wait));
  app.channel.post([&app, default_name, start_folder, held] {
    show_save_dialog(app, default_name, start_folder, std::move(*held));
  });
  return answer.get();
}

Result<void> GtkHost::open_file(const std::filesystem::path& path) {
  GError* error = nullptr;
  GString_ uri(g_filename_to_uri(path.c_str(), nullptr, &error));
  ErrorPtr uri_error(error);
  if (!uri) return err(uri_error ? uri_error->message : "Không mở được tệp.");
  GdkDisplay* display = gdk_display_get_default();
  GPtr<GdkAppLaunchContext> launch(display ? gdk_display_get_app_launch_context(display) : nullptr);
  if (launch && compositing_switch_set)
    g_app_launch_context_unsetenv(G_APP_LAUNCH_CONTEXT(launch.get()), "WEBKIT_DISABLE_COMPOSITING_MODE");
  error = nullptr;
  // GIO picks the default application for the file's type and starts it
  // from its desktop entry, with the file as an argument: no shell parses the name.
  gboolean ok = g_app_info_launch_default_for_uri(uri.get(), launch ? G_APP_LAUNCH_CONTEXT(launch.get()) : nullptr,
                                                  &error);
  ErrorPtr launch_error(error);
  if (!ok) return err(launch_error ? launch_error->message : "Không mở được tệp.");
  return {};
}

// ---- asset scheme ---------------------------------------------------------

void on_scheme_request(WebKitURISchemeRequest* request, gpointer) {
  const char* path = webkit_uri_scheme_request_get_path(request);
  auto served = assets::serve(path ? path : "/");
  GBytes* bytes = g_bytes_new(served.body.data(), served.body.size());
  GPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes));
  g_bytes_unref(bytes);
  GPtr<WebKitURISchemeResponse> response(
      webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(served.body.size())));
  webkit_uri_scheme_response_set_status(response.get(), 200, "OK");
  webkit_uri_scheme_response_set_content_type(response.get(), served.content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  std::string full_type = served.content_type;
  if (full_type.rfind("text/", 0) == 0 || full_type == "image/svg+xml" || full_type == "application/json")
    full_type += "; charset=utf-8";
  soup_message_headers_append(headers, "Content-Type", full_type.c_str());
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  if (served.html) soup_message_headers_append(headers, "Content-Security-Policy", std::string(assets::csp()).c_str());
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

// The start page, handed to WebKit whole: served through the scheme it is
// read 8 KB per main-loop turn while the UI thread sets the view up, and the
// first paint comes 30-45 ms later. Address and origin are the same, and the
// page's own meta policy is what was in force with the header too (the
// header only adds script hashes to the same 'self').
void load_app_page(WebKitWebView* view) {
  auto served = assets::serve("/index.html");
  GBytes* bytes = g_bytes_new(served.body.data(), served.body.size());
  webkit_web_view_load_bytes(view, bytes, "text/html", "UTF-8", "orvix://app/index.html");
  g_bytes_unref(bytes);
}

// ---- command channel ------------------------------------------------------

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
  GString_ text(head && jsc_value_is_string(head.get()) ? jsc_value_to_string(head.get()) : nullptr);
  return text ? std::string(text.get()) : std::string();
}

bool app_uri(std::string_view uri) { return uri.starts_with("orvix://app/") || uri == "orvix://app"; }

bool on_app_page(App* app) {
  const char* uri = app->view ? webkit_web_view_get_uri(app->view) : nullptr;
  return uri && app_uri(uri);
}

gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
  auto* app = static_cast<App*>(data);
  auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(value));
  channel::Answer answer = [pending](std::string text) { pending->send(text); };
  // Whatever posts it, a message is text from the app's own page; its token
  // (ASCII) is checked before the rest is copied out, then its size.
  const std::size_t head = app->channel.token().size() + 1;
  if (!jsc_value_is_string(value) || !on_app_page(app) || !app->channel.opens(message_head(value, head)))
    return app->channel.refuse(answer, channel::kRefused), TRUE;
  if (message_length(value) > static_cast<double>(channel::kMaxMessageBytes))
    return app->channel.refuse(answer, channel::kTooLarge), TRUE;
  GString_ text(jsc_value_to_string(value));
  app->channel.receive(std::string(text.get()), std::move(answer));
  return TRUE;
}

// ---- navigation and window ------------------------------------------------

// about:blank and about:srcdoc serve child frames (previews); WebKit does not
// say which frame a navigation is for, so the window's own frame is brought
// back once it has committed to anything else (on_load_changed).
bool allowed_uri(const char* uri) {
  if (!uri) return false;
  const std::string_view u(uri);
  return app_uri(u) || u == "about:blank" || u == "about:srcdoc";
}

// Once the stray page has finished loading (a new navigation in the middle
// of its commit would race it), the app's page comes back.
void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  auto* app = static_cast<App*>(data);
  if (event == WEBKIT_LOAD_COMMITTED) {
    const char* uri = webkit_web_view_get_uri(view);
    app->left_app_page = !(uri && app_uri(uri));
  } else if (event == WEBKIT_LOAD_FINISHED && std::exchange(app->left_app_page, false)) {
    if (webkit_web_view_can_go_back(view))
      webkit_web_view_go_back(view);  // the app's page as it was, where WebKit kept it
    else
      load_app_page(view);
  }
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      auto* nav = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      WebKitURIRequest* req = webkit_navigation_action_get_request(nav);
      // Never leave the app's origin: a dropped file or a link would replace the page.
      if (allowed_uri(webkit_uri_request_get_uri(req)))
        webkit_policy_decision_use(decision);
      else
        webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
      webkit_policy_decision_ignore(decision);
      return TRUE;
    default:
      return FALSE;
  }
}

GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

void finish_close(App* app) {
  if (app->close_done) return;
  app->close_done = true;
  if (app->window) gtk_widget_destroy(app->window);
}

// The page agreed to close (beforeunload ran): let it flush, at most 2 s.
void on_view_close(WebKitWebView*, gpointer data) {
  auto* app = static_cast<App*>(data);
  if (app->close_started) return;
  app->close_started = true;
  app->channel.flush([app] { finish_close(app); });
  g_timeout_add(
      2000,
      [](gpointer d) -> gboolean {
        finish_close(static_cast<App*>(d));
        return G_SOURCE_REMOVE;
      },
      app);
}

gboolean on_delete_event(GtkWidget*, GdkEvent*, gpointer data) {
  auto* app = static_cast<App*>(data);
  if (app->close_done) return FALSE;
  if (!app->view) return FALSE;
  if (app->close_started || app->close_requested) return TRUE;
  app->close_requested = true;
  webkit_web_view_try_close(app->view);
  // A page that never answers (busy or hung web process) must not keep the
  // window open: go on to the flush after a while anyway.
  g_timeout_add(
      3000,
      [](gpointer d) -> gboolean {
        auto* a = static_cast<App*>(d);
        if (a->view && !a->close_started) on_view_close(a->view, a);
        return G_SOURCE_REMOVE;
      },
      app);
  return TRUE;
}

void set_window_icon(GtkWindow* window) {
  // An installed copy takes the theme's icon by the name its desktop entry
  // uses, in every size installed; a build run from its folder has only the
  // embedded one: the page's 144 px copy of it, quick to decode (the full
  // 1254 px image took tens of milliseconds).
  if (gtk_icon_theme_has_icon(gtk_icon_theme_get_default(), ORVIX_APP_ID)) {
    gtk_window_set_icon_name(window, ORVIX_APP_ID);
    return;
  }
  const auto* icon = assets::find("/assets/orvix-logo.png");
  auto bytes = icon ? assets::decompress(*icon) : std::nullopt;
  if (!bytes) {
    std::fprintf(stderr, "Orvix: window icon not found\n");
    return;
  }
  GPtr<GdkPixbufLoader> loader(gdk_pixbuf_loader_new());
  GError* error = nullptr;
  if (gdk_pixbuf_loader_write(loader.get(), reinterpret_cast<const guchar*>(bytes->data()), bytes->size(), &error) &&
      gdk_pixbuf_loader_close(loader.get(), &error)) {
    GPtr<GdkPixbuf> scaled(gdk_pixbuf_scale_simple(gdk_pixbuf_loader_get_pixbuf(loader.get()), 128, 128, GDK_INTERP_BILINEAR));
    gtk_window_set_icon(window, scaled.get());
  } else {
    std::fprintf(stderr, "Orvix: window icon cannot be loaded: %s\n", error ? error->message : "?");
  }
  if (error) g_error_free(error);
}

// WebKit reads each message of the page (the first is posted as the page
// starts) into a JavaScript context on this thread. Building the first one
// takes 30-40 ms, and it would fall just when this thread should be handing
// the page its files. Building one while the web process starts, and keeping
// it (the engine's per-thread tables live as long as some context does),
// leaves WebKit's own little to do.
void warm_up_js(App* app) {
  g_idle_add(
      [](gpointer data) -> gboolean {
        auto* a = static_cast<App*>(data);
        a->warm_js = jsc_context_new();
        GPtr<JSCValue> value(jsc_context_evaluate(a->warm_js, "0", -1));
        return G_SOURCE_REMOVE;
      },
      app);
}

WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer data) {
  return static_cast<App*>(data)->view;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, "Orvix");
  webkit_application_info_set_version(info, 1, 4, 0);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), data);
}

// The folder of the module WebKit loads into the page's process: next to the
// binary in a build, ../lib/orvix/web-extensions when installed. Empty when
// neither holds it; the page then runs with WebKit's own settings.
std::string page_extension_dir() {
  std::error_code ec;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  for (const auto& dir : {exe.parent_path() / "web-extensions",
                          exe.parent_path().parent_path() / "lib" / "orvix" / "web-extensions"}) {
    if (std::filesystem::is_regular_file(dir / "orvix-page.so", ec)) return dir.string();
  }
  return {};
}

// Whether a GPU can draw for WebKit: a DRM render node exists and Mesa is not
// told to render in software. Without one, WebKit's compositing runs on a
// software GL path that costs memory and frames (the start-up and streaming
// benchmarks show it) and buys this page nothing.
bool gpu_available() {
  const char* software = g_getenv("LIBGL_ALWAYS_SOFTWARE");
  if (software && *software && std::strcmp(software, "0") != 0) return false;
  GDir* dir = g_dir_open("/dev/dri", 0, nullptr);
  if (!dir) return false;
  bool found = false;
  while (const char* name = g_dir_read_name(dir)) found = found || g_str_has_prefix(name, "renderD");
  g_dir_close(dir);
  return found;
}

// Without a GPU, no compositing, through WebKit's own switch: set before
// WebKit starts, it also spares the GL set-up that WebKit does at start
// whatever a view's policy (60-100 ms before the page can load on such a
// machine). A value the user set decides.
void choose_compositing() {
  if (g_getenv("WEBKIT_DISABLE_COMPOSITING_MODE") || gpu_available()) return;
  g_setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", TRUE);
  compositing_switch_set = true;
}

void create_window(App* app) {
  auto data = app->data_path();
  g_mkdir_with_parents(data.c_str(), 0700);
  auto web_data = data / "webview";
  g_mkdir_with_parents(web_data.c_str(), 0700);

  GPtr<WebKitWebsiteDataManager> manager(WEBKIT_WEBSITE_DATA_MANAGER(
      g_object_new(WEBKIT_TYPE_WEBSITE_DATA_MANAGER, "base-data-directory", web_data.c_str(), "base-cache-directory",
                   (web_data / "cache").c_str(), nullptr)));
  app->web_context = webkit_web_context_new_with_website_data_manager(manager.get());
  // Before the page's process starts, which reads it once.
  if (const std::string dir = page_extension_dir(); !dir.empty())
    webkit_web_context_set_web_extensions_directory(app->web_context, dir.c_str());
  webkit_web_context_register_uri_scheme(app->web_context, "orvix", on_scheme_request, app, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(app->web_context);
  webkit_security_manager_register_uri_scheme_as_secure(security, "orvix");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "orvix");
  if (app->options.automation) {
    webkit_web_context_set_automation_allowed(app->web_context, TRUE);
    g_signal_connect(app->web_context, "automation-started", G_CALLBACK(on_automation_started), app);
  }

  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  std::string script = kShellScript;
  replace_all(script, "%TOKEN%", app->channel.token());
  // Both at document start, in this order, in the app page's top frame only.
  const auto inject = [ucm](const char* source) {
    const char* allow[] = {"orvix://app/*", nullptr};
    WebKitUserScript* user_script =
        webkit_user_script_new(source, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
    webkit_user_content_manager_add_script(ucm, user_script);
    webkit_user_script_unref(user_script);
  };
  inject(script.c_str());
  inject(kFirstLayoutScript);
  webkit_user_content_manager_register_script_message_handler_with_reply(ucm, "orvix", nullptr);
  g_signal_connect(ucm, "script-message-with-reply-received::orvix", G_CALLBACK(on_script_message), app);

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_developer_extras(settings, app->options.automation);
  if (app->options.automation) webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);

  app->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", app->web_context,
                                           "user-content-manager", ucm, "settings", settings,
                                           "is-controlled-by-automation", app->options.automation, nullptr));
  g_object_unref(ucm);
  g_object_unref(settings);
  g_signal_connect(app->view, "decide-policy", G_CALLBACK(on_decide_policy), app);
  g_signal_connect(app->view, "load-changed", G_CALLBACK(on_load_changed), app);
  g_signal_connect(app->view, "create", G_CALLBACK(on_create), app);
  g_signal_connect(app->view, "close", G_CALLBACK(on_view_close), app);

  app->window = gtk_application_window_new(app->gtk_app);
  GtkWindow* win = GTK_WINDOW(app->window);
  gtk_window_set_title(win, "Orvix");
  gtk_window_set_default_size(win, 1100, 760);
  GdkGeometry hints{};
  hints.min_width = 760;
  hints.min_height = 520;
  gtk_window_set_geometry_hints(win, nullptr, &hints, GDK_HINT_MIN_SIZE);
  gtk_container_add(GTK_CONTAINER(app->window), GTK_WIDGET(app->view));
  g_signal_connect(app->window, "delete-event", G_CALLBACK(on_delete_event), app);
  g_signal_connect(app->window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer d) {
                     auto* a = static_cast<App*>(d);
                     a->view = nullptr;
                     a->window = nullptr;
                   }),
                   app);
  load_app_page(app->view);
  // After the load has started: looking the icon up in the theme takes a
  // while, and the page's process starts meanwhile.
  set_window_icon(win);
  gtk_widget_show_all(app->window);
  gtk_window_present(win);
  warm_up_js(app);
}

void on_activate(GtkApplication*, gpointer data) {
  auto* app = static_cast<App*>(data);
  if (app->window) {  // a second launch presents the first window
    gtk_window_present(GTK_WINDOW(app->window));
    return;
  }
  create_window(app);
  app::setup_hook(app->ctx);
}

void on_shutdown(GApplication*, gpointer data) { app::exit_hook(static_cast<App*>(data)->ctx); }

bool session_bus_reachable() {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (error) g_error_free(error);
  if (!bus) return false;
  // The window works on without the bus (a11y, dconf and the keyring fail);
  // a closed bus never ends the app.
  g_dbus_connection_set_exit_on_close(bus, FALSE);
  g_object_unref(bus);
  return true;
}

}  // namespace

int run(const Options& options, net::State& net, mcp::State& mcp) {
  choose_compositing();
  g_set_prgname("orvix");
  g_set_application_name("Orvix");
  int argc = 0;
  if (!gtk_init_check(&argc, nullptr)) {
    const char* display = g_getenv("DISPLAY");
    std::fprintf(stderr,
                 "Không thể chạy Orvix: không dựng được giao diện GTK (không mở được màn hình%s%s).\n",
                 display ? " " : "", display ? display : "");
    return 101;
  }
  auto app = std::make_unique<App>(options, net, mcp);
  GApplicationFlags flags = G_APPLICATION_DEFAULT_FLAGS;
  // Tests never land in a user's running app; without a bus there is nobody to find.
  if (options.automation || !session_bus_reachable()) flags = G_APPLICATION_NON_UNIQUE;
  app->gtk_app = gtk_application_new(ORVIX_APP_ID, flags);
  g_application_add_main_option(G_APPLICATION(app->gtk_app), "automation", 0, G_OPTION_FLAG_NONE, G_OPTION_ARG_NONE,
                                "Allow WebDriver automation (tests)", nullptr);
  g_signal_connect(app->gtk_app, "activate", G_CALLBACK(on_activate), app.get());
  g_signal_connect(app->gtk_app, "shutdown", G_CALLBACK(on_shutdown), app.get());
  int status = g_application_run(G_APPLICATION(app->gtk_app), 0, nullptr);
  (void)app.release();  // threads may still use it; the process ends with _exit
  return status;
}

}  // namespace orvix::shell
