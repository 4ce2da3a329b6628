// How facility commands apply the scopes of the grant that admitted them: an argument passes
// when some allow entry matches it and no deny entry does.
#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "framework/acl.hpp"
#include "framework/fs_scope.hpp"
#include "framework/paths.hpp"

namespace velmar::fw::gui {

// Glob over a whole text: "**" any run of characters, "*" any run without "/", "?" one character.
bool glob_match(std::string_view pattern, std::string_view text);

// "$APPLOCALDATA/**" -> "/home/u/.local/share/<identifier>/**" (also $APPDATA, $APPCONFIG, $APPCACHE,
// $APPLOG, $HOME, $TEMP). A pattern naming an unknown variable matches nothing.
std::optional<std::string> expand_path_pattern(const std::string& pattern, const AppPaths& paths);

// The path entries ({"path": glob}) of the admission, applied to an already canonical path.
bool path_in_scopes(const Admission& admission, const std::filesystem::path& canonical, const AppPaths& paths);

// The file commands' rule: resolve (FsScope::canonical_form), then the grant's path scopes or a
// folder of allow_folder. Throws "forbidden path: <path>" otherwise.
std::filesystem::path require_fs_path(const Admission& admission, const std::string& path, const AppPaths& paths,
                                      const FsScope& granted, LastLink last = LastLink::Follow);

// The URL entries ({"url": glob}) of the admission. "*://*:*" allows any scheme, host and port.
bool url_in_scopes(const Admission& admission, const std::string& url);

}  // namespace velmar::fw::gui
