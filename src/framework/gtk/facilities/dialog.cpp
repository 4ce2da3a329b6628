// Native dialogs: message boxes, yes/no questions and file or folder choosers, modal to window
// "main". A path the user picks becomes readable and writable by the file commands.
#include "framework/gtk/facilities/facilities.hpp"
#include "framework/gtk/glib_owned.hpp"

namespace velmar::fw::gui {

namespace {

// Used when the caller names no title, both for message boxes and for choosers.
constexpr const char* kDefaultTitle = "Velmar";

// A dialog of ours, destroyed when its call ends, however it ends.
using Dialog = GOwnedBy<GtkWidget, gtk_widget_destroy>;

// A missing key and a value that is no string both give the fallback; a string that is present but
// empty is returned as it is.
std::string text_option(const Json& o, const char* key, const std::string& fallback = "") {
  auto it = o.find(key);
  return it != o.end() && it->is_string() ? it->get<std::string>() : fallback;
}
// Only a JSON true counts: the number 1 or the text "true" reads as false, just like a missing
// key.
bool bool_option(const Json& o, const char* key) {
  auto it = o.find(key);
  return it != o.end() && it->is_boolean() && it->get<bool>();
}

// Shows the box and answers the pressed button as text: "Yes"/"No" for YesNo, "Ok"/"Cancel" for
// OkCancel. Any other value of buttons gives a single OK button and the answer "Ok"; an unknown
// kind is shown as info.
Json message_dialog(Application& app, const CommandArgs& args) {
  auto message = args.required<std::string>("message");
  auto title = args.optional<std::string>("title").value_or(kDefaultTitle);
  auto kind = args.optional<std::string>("kind").value_or("info");
  auto buttons = args.optional<std::string>("buttons").value_or("Ok");
  GtkMessageType type = kind == "error" ? GTK_MESSAGE_ERROR : kind == "warning" ? GTK_MESSAGE_WARNING : GTK_MESSAGE_INFO;
  bool yes_no = buttons == "YesNo" || buttons == "OkCancel";
  // The message is passed as an argument of "%s", so a percent sign in it, as in "50% done", is
  // shown and not read as a format. GTK_BUTTONS_NONE because the buttons are added below.
  Dialog dialog(gtk_message_dialog_new(app.window(),
                                       static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                       type, GTK_BUTTONS_NONE, "%s", message.c_str()));
  GtkWidget* d = dialog.get();
  gtk_window_set_title(GTK_WINDOW(d), title.c_str());
  if (buttons == "YesNo") {
    gtk_dialog_add_buttons(GTK_DIALOG(d), "_No", GTK_RESPONSE_NO, "_Yes", GTK_RESPONSE_YES, nullptr);
  } else if (buttons == "OkCancel") {
    gtk_dialog_add_buttons(GTK_DIALOG(d), "_Cancel", GTK_RESPONSE_CANCEL, "_OK", GTK_RESPONSE_OK, nullptr);
  } else {
    gtk_dialog_add_button(GTK_DIALOG(d), "_OK", GTK_RESPONSE_OK);
  }
  // The affirmative button is the default in each set, so Enter answers Yes or OK.
  gtk_dialog_set_default_response(GTK_DIALOG(d), yes_no ? (buttons == "YesNo" ? GTK_RESPONSE_YES : GTK_RESPONSE_OK)
                                                        : GTK_RESPONSE_OK);
  // Runs a nested main loop until the user responds. Closing the window without pressing a button
  // also returns, with a response that is neither YES nor OK.
  int response = gtk_dialog_run(GTK_DIALOG(d));
  // Takes the box down before the answer is worked out; d points to a destroyed widget from here
  // on, so only response may be used.
  dialog.reset();
  // Comparing with the affirmative response alone makes a closed window count as the negative
  // answer: "No" here, "Cancel" below.
  if (buttons == "YesNo") return response == GTK_RESPONSE_YES ? "Yes" : "No";
  if (buttons == "OkCancel") return response == GTK_RESPONSE_OK ? "Ok" : "Cancel";
  return "Ok";
}

// Each entry is an object such as {"name": "Images", "extensions": ["png", "jpg"]}, which becomes
// a filter with the patterns *.png and *.jpg. Extensions are therefore given without a dot.
// Entries that are no objects and extensions that are no strings are skipped without an error.
void add_filters(GtkFileChooser* chooser, const Json& options) {
  auto it = options.find("filters");
  if (it == options.end() || !it->is_array()) return;
  for (const auto& f : *it) {
    if (!f.is_object()) continue;
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, text_option(f, "name", "Files").c_str());
    if (auto ext = f.find("extensions"); ext != f.end() && ext->is_array())
      for (const auto& e : *ext)
        if (e.is_string()) gtk_file_filter_add_pattern(filter, ("*." + e.get<std::string>()).c_str());
    // The chooser takes over the new filter's floating reference, so it is not released here.
    gtk_file_chooser_add_filter(chooser, filter);
  }
}

// Shared by open and save. Returns the chosen paths, or an empty list when the user cancels or
// closes the dialog; the callers tell a cancelled dialog by that emptiness.
std::vector<std::string> run_chooser(Application& app, const Json& options, GtkFileChooserAction action,
                                     bool multiple) {
  auto title = text_option(options, "title", kDefaultTitle);
  bool saving = action == GTK_FILE_CHOOSER_ACTION_SAVE;
  Dialog dialog(gtk_file_chooser_dialog_new(title.c_str(), app.window(), action, "_Cancel", GTK_RESPONSE_CANCEL,
                                            saving ? "_Save" : "_Open", GTK_RESPONSE_ACCEPT, nullptr));
  GtkWidget* d = dialog.get();
  auto* chooser = GTK_FILE_CHOOSER(d);
  gtk_file_chooser_set_select_multiple(chooser, multiple);
  // With this GTK itself asks before an existing file is chosen as the target, so no caller has
  // to.
  if (saving) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  // An existing folder is simply opened. Otherwise the path is taken as a file: when saving,
  // "/data/out/report.pdf" opens /data/out, if that is a folder, and puts "report.pdf" in the name
  // field; when opening, the file itself is selected.
  if (auto def = text_option(options, "defaultPath"); !def.empty()) {
    if (g_file_test(def.c_str(), G_FILE_TEST_IS_DIR)) gtk_file_chooser_set_current_folder(chooser, def.c_str());
    else if (saving) {
      GOwned<> dir(g_path_get_dirname(def.c_str()));
      GOwned<> base(g_path_get_basename(def.c_str()));
      if (g_file_test(dir.get(), G_FILE_TEST_IS_DIR)) gtk_file_chooser_set_current_folder(chooser, dir.get());
      // Sets only the text of the name field, which also works for a file that does not exist yet.
      // It is set even when the parent folder was not found.
      gtk_file_chooser_set_current_name(chooser, base.get());
    } else {
      gtk_file_chooser_set_filename(chooser, def.c_str());
    }
  }
  add_filters(chooser, options);
  std::vector<std::string> picked;
  if (gtk_dialog_run(GTK_DIALOG(d)) == GTK_RESPONSE_ACCEPT) {
    // Each name is taken over by take_text; the list itself is freed with its holder.
    GOwnedBy<GSList, g_slist_free> files(gtk_file_chooser_get_filenames(chooser));
    for (GSList* f = files.get(); f; f = f->next) picked.push_back(take_text(static_cast<gchar*>(f->data)));
  }
  return picked;
}

// Always gives an object, empty when options is missing or of another type, so the lookups in it
// fall back to their defaults.
Json options_of(const CommandArgs& args) {
  auto o = args.optional<Json>("options").value_or(Json::object());
  return o.is_object() ? o : Json::object();
}

}  // namespace

Facility dialog_facility() {
  return Facility{"dialog", [](FacilitySetup& setup) {
    // The handlers below refer to the object behind setup.app and not to this local name, so that
    // object has to outlive the registered commands.
    Application& app = setup.app;
    setup.commands.add("plugin:dialog|message", sync_command([&app](const CommandArgs& args, AppHandle&) -> Json {
                         return message_dialog(app, args);
                       }));
    setup.commands.add("plugin:dialog|open", sync_command([&app](const CommandArgs& args, AppHandle& h) -> Json {
                         Json o = options_of(args);
                         bool directory = bool_option(o, "directory"), multiple = bool_option(o, "multiple");
                         auto picked = run_chooser(app, o, directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                                     : GTK_FILE_CHOOSER_ACTION_OPEN,
                                                   multiple);
                         // The grant comes before the answer, so by the time the page learns a
                         // path the file commands already accept it. Each pick is granted by
                         // itself, as a folder or as a file.
                         for (const auto& p : picked) {
                           if (directory) h.fs_scope().allow_directory(p);
                           else h.fs_scope().allow_file(p);
                         }
                         // Null means nothing was picked. Otherwise the answer's shape follows the
                         // option and not the number of picks: one string without multiple, an
                         // array with it, even for a single pick.
                         if (picked.empty()) return nullptr;
                         if (!multiple) return picked.front();
                         Json out = Json::array();
                         for (auto& p : picked) out.push_back(p);
                         return out;
                       }));
    setup.commands.add("plugin:dialog|save", sync_command([&app](const CommandArgs& args, AppHandle& h) -> Json {
                         auto picked = run_chooser(app, options_of(args), GTK_FILE_CHOOSER_ACTION_SAVE, false);
                         if (picked.empty()) return nullptr;
                         // The chosen file need not exist yet; granting its path is what lets a
                         // following write create it.
                         h.fs_scope().allow_file(picked.front());
                         return picked.front();
                       }));
  }};
}

}  // namespace velmar::fw::gui
