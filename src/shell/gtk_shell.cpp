// GTK 3 + WebKitGTK back end of the platform layer: the application, its
// window and web view, the asset scheme and where the view may navigate.
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "assets/assets.h"
#include "build_config.h"
#include "channel/channel.h"
#include "platform/shell.h"
#include "shell/glib_ptr.h"
#include "shell/gtk_host.h"
#include "shell/page_messages.h"
#include "shell/startup_tuning.h"
#include "shell_script.h"

namespace orvix::shell {
namespace {

void replace_all(std::string& s, const std::string& from, const std::string& to) {
  for (size_t pos = 0; (pos = s.find(from, pos)) != std::string::npos; pos += to.size()) s.replace(pos, from.size(), to);
}

struct App {
  App(const Options& options, const Link& link) : options(options), link(link), host(link.channel) {}

  Options options;
  Link link;
  GtkHost host;
  GtkApplication* gtk_app = nullptr;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  WebKitWebContext* web_context = nullptr;
  bool left_app_page = false;  // the window's frame committed to something else
  bool close_requested = false;
  bool close_started = false;
  bool close_done = false;
  bool opened = false;  // the window was made and start-up ran
};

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

// ---- navigation and window ------------------------------------------------

bool app_uri(std::string_view uri) { return uri.starts_with("orvix://app/") || uri == "orvix://app"; }

bool on_app_page(App* app) {
  const char* uri = app->view ? webkit_web_view_get_uri(app->view) : nullptr;
  return uri && app_uri(uri);
}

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
  app->link.channel.flush([app] { finish_close(app); });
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

void create_window(App* app) {
  auto data = app_data_path();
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
  replace_all(script, "%TOKEN%", app->link.channel.token());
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
  carry_page_messages(ucm, app->link.channel, [app] { return on_app_page(app); });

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
  app->host.set_window(win);
  g_signal_connect(app->window, "delete-event", G_CALLBACK(on_delete_event), app);
  g_signal_connect(app->window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer d) {
                     auto* a = static_cast<App*>(d);
                     a->view = nullptr;
                     a->window = nullptr;
                     a->host.set_window(nullptr);
                   }),
                   app);
  load_app_page(app->view);
  // After the load has started: looking the icon up in the theme takes a
  // while, and the page's process starts meanwhile.
  set_window_icon(win);
  gtk_widget_show_all(app->window);
  gtk_window_present(win);
  warm_up_js();
}

void on_activate(GtkApplication*, gpointer data) {
  auto* app = static_cast<App*>(data);
  if (app->window) {  // a second launch presents the first window
    gtk_window_present(GTK_WINDOW(app->window));
    return;
  }
  // The window is gone only once the app is ending (its page has flushed):
  // a launch arriving meanwhile is dropped, start-up runs once.
  if (app->opened) return;
  app->opened = true;
  create_window(app);
  app->link.started(app->host);
}

void on_shutdown(GApplication*, gpointer data) { static_cast<App*>(data)->link.stopping(); }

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

void on_ui_thread(std::function<void()> fn) {
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      std::make_unique<std::function<void()>>(std::move(fn)).release(),
      [](gpointer data) { std::unique_ptr<std::function<void()>> owned(static_cast<std::function<void()>*>(data)); });
}

int run(const Options& options, const Link& link) {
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
  auto app = std::make_unique<App>(options, link);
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

