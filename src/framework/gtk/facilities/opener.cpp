// Opening addresses and paths with the desktop's default handlers (GIO).
#include <gio/gio.h>

#include "framework/fs_scope.hpp"
#include "framework/gtk/glib_owned.hpp"
#include "framework/gtk/facilities/facilities.hpp"
#include "framework/gtk/facilities/scope_match.hpp"

namespace velmar::fw::gui {

namespace {

// GIO chooses the default handler for the URI; a failed launch becomes an exception that carries
// the URI and GIO's reason.
void launch_uri(const std::string& uri) {
  GErrorSlot error;
  if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, error.out()))
    throw std::runtime_error("Failed to open " + uri + ": " + error.message("no handler"));
}

std::string file_uri(const std::filesystem::path& p) {
  GOwned<> uri(g_filename_to_uri(p.c_str(), nullptr, nullptr));
  if (!uri) throw std::runtime_error("not a valid path: " + p.string());
  return uri.get();
}

// Resolves first and matches the resolved form, so the scopes judge the path that will be opened
// and not its spelling in the call. Callers must go on with the returned path, not with the raw
// argument.
std::filesystem::path admitted_path(const CommandArgs& args, AppHandle& app) {
  auto path = args.required<std::string>("path");
  std::filesystem::path canon;
  try {
    canon = FsScope::canonical_form(path);
  } catch (const std::exception& e) {
    throw std::runtime_error("Not allowed to open path " + path + ": " + e.what());
  }
  if (!path_in_scopes(args.admission(), canon, app.paths()))
    throw std::runtime_error("Not allowed to open path " + path);
  return canon;
}

}  // namespace

Facility opener_facility() {
  return Facility{"opener", [](FacilitySetup& setup) {
    auto& c = setup.commands;
    c.add("plugin:opener|open_url", sync_command([](const CommandArgs& args, AppHandle&) -> Json {
            auto url = args.required<std::string>("url");
            if (!url_in_scopes(args.admission(), url)) throw std::runtime_error("Not allowed to open url " + url);
            launch_uri(url);
            return nullptr;
          }));
    c.add("plugin:opener|open_path", sync_command([](const CommandArgs& args, AppHandle& app) -> Json {
            launch_uri(file_uri(admitted_path(args, app)));
            return nullptr;
          }));
    // Opens the folder that holds the item.
    c.add("plugin:opener|reveal_item_in_dir", sync_command([](const CommandArgs& args, AppHandle& app) -> Json {
            // The item itself has to be in scope; its folder is derived afterwards and not matched
            // again, so an admitted "/home/u/a/b.txt" opens "/home/u/a".
            launch_uri(file_uri(admitted_path(args, app).parent_path()));
            return nullptr;
          }));
  }};
}

}  // namespace velmar::fw::gui
