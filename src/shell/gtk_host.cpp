#include "shell/gtk_host.h"

#include <cstdlib>
#include <future>

#include "build_config.h"
#include "channel/channel.h"
#include "shell/glib_ptr.h"
#include "shell/startup_tuning.h"

namespace orvix::shell {
namespace {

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
  GCharPtr filename(gtk_file_chooser_get_filename(chooser));
  if (filename) return std::optional<std::filesystem::path>(std::filesystem::path(filename.get()));
  GCharPtr uri(gtk_file_chooser_get_uri(chooser));
  GError* error = nullptr;
  GCharPtr local(g_filename_from_uri(uri ? uri.get() : "", nullptr, &error));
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
void show_save_dialog(GtkWindow* parent, const std::string& default_name,
                      const std::optional<std::filesystem::path>& start, std::unique_ptr<SaveWait> wait) {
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

}  // namespace

std::filesystem::path app_data_path() { return std::filesystem::path(g_get_user_data_dir()) / ORVIX_APP_ID; }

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
  return app_data_path();
}

void GtkHost::emit(const std::string& event, json payload) { channel_.emit(event, payload); }

bool GtkHost::hold_events(std::function<void()> resume) { return channel_.hold(std::move(resume)); }

CredentialStore& GtkHost::credentials() {
  std::call_once(store_once_, [this] { store_ = make_system_credential_store(); });
  return *store_;
}

std::optional<std::filesystem::path> GtkHost::downloads_dir() {
  const char* dir = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  if (!dir || !*dir || !g_file_test(dir, G_FILE_TEST_IS_DIR)) return std::nullopt;
  return std::filesystem::path(dir);
}

SaveChoice GtkHost::save_dialog(const std::string& default_name,
                                const std::optional<std::filesystem::path>& start_folder) {
  // Waiting here on the UI thread would wait forever for itself.
  if (g_main_context_is_owner(g_main_context_default())) std::abort();
  auto wait = std::make_unique<SaveWait>();
  auto answer = wait->promise.get_future();
  auto held = std::make_shared<std::unique_ptr<SaveWait>>(std::move(wait));
  channel_.post([this, default_name, start_folder, held] {
    show_save_dialog(window_, default_name, start_folder, std::move(*held));
  });
  return answer.get();
}

Result<void> GtkHost::open_file(const std::filesystem::path& path) {
  GError* error = nullptr;
  GCharPtr uri(g_filename_to_uri(path.c_str(), nullptr, &error));
  ErrorPtr uri_error(error);
  if (!uri) return err(uri_error ? uri_error->message : "");
  GdkDisplay* display = gdk_display_get_default();
  GPtr<GdkAppLaunchContext> launch(display ? gdk_display_get_app_launch_context(display) : nullptr);
  if (launch && compositing_switch_set())
    g_app_launch_context_unsetenv(G_APP_LAUNCH_CONTEXT(launch.get()), "WEBKIT_DISABLE_COMPOSITING_MODE");
  error = nullptr;
  // GIO picks the default application for the file's type and starts it
  // from its desktop entry, with the file as an argument: no shell parses the name.
  gboolean ok = g_app_info_launch_default_for_uri(uri.get(), launch ? G_APP_LAUNCH_CONTEXT(launch.get()) : nullptr,
                                                  &error);
  ErrorPtr launch_error(error);
  if (!ok) return err(launch_error ? launch_error->message : "");
  return {};
}

}  // namespace orvix::shell
