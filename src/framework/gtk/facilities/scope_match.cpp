/*
 * Decides whether a path or URL argument is admitted by the allow and deny entries of an
 * Admission. Paths are matched in resolved form against patterns whose leading variable has been
 * expanded to a folder; URLs are matched as plain text. Both kinds go through one scan of the
 * command's scope sets and the global one, where a matching deny entry beats any allow entry and
 * no match at all means refusal.
 */
#include "framework/gtk/facilities/scope_match.hpp"

#include <cstdlib>
#include <stdexcept>
#include <vector>

namespace velmar::fw::gui {

namespace fs = std::filesystem;

bool glob_match(std::string_view p, std::string_view t) {
  // Iterative matcher with one backtrack point per star kind; "**" also crosses "/".
  std::size_t pi = 0, ti = 0;
  std::size_t star_p = std::string_view::npos, star_t = 0;
  bool star_deep = false;
  while (ti < t.size()) {
    if (pi < p.size() && p[pi] == '*') {
      star_deep = pi + 1 < p.size() && p[pi + 1] == '*';
      pi += star_deep ? 2 : 1;
      star_p = pi;
      star_t = ti;
      continue;
    }
    if (pi < p.size() && (p[pi] == '?' ? t[ti] != '/' : p[pi] == t[ti])) {
      ++pi;
      ++ti;
      continue;
    }
    if (star_p != std::string_view::npos && (star_deep || t[star_t] != '/')) {
      pi = star_p;
      ti = ++star_t;
      continue;
    }
    return false;
  }
  while (pi < p.size() && p[pi] == '*') ++pi;
  // The text is used up, so only trailing stars may be left over: "a*" matches "a", but "ab" does
  // not.
  return pi == p.size();
}

std::optional<std::string> expand_path_pattern(const std::string& pattern, const AppPaths& paths) {
  if (pattern.empty() || pattern[0] != '$') return pattern;
  auto slash = pattern.find('/');
  // For "$HOME/x" the slash is at 5, so var is "HOME" and rest is "/x", which keeps its slash for
  // the join below.
  std::string var = pattern.substr(1, slash == std::string::npos ? std::string::npos : slash - 1);
  std::string rest = slash == std::string::npos ? "" : pattern.substr(slash);
  fs::path base;
  if (var == "APPLOCALDATA") base = paths.local_data;
  else if (var == "APPDATA") base = paths.data;
  else if (var == "APPCONFIG") base = paths.config;
  else if (var == "APPCACHE") base = paths.cache;
  else if (var == "APPLOG") base = paths.log;
  else if (var == "HOME") base = std::getenv("HOME") ? std::getenv("HOME") : "";
  else if (var == "TEMP") base = fs::temp_directory_path();
  else return std::nullopt;
  // Reached with an empty base when, for instance, HOME is unset; the caller then treats the
  // pattern as matching nothing.
  if (base.empty()) return std::nullopt;
  // Compare like with like: the paths are resolved too.
  std::string b;
  try {
    b = FsScope::canonical_form(base.string()).string();
  } catch (const std::exception&) {
    b = base.lexically_normal().string();
  }
  while (b.size() > 1 && b.back() == '/') b.pop_back();
  return b + rest;
}

namespace {

template <class Match>
bool in_scopes(const Admission& admission, const char* key, Match match) {
  std::vector<const ScopeSet*> sets;
  for (const auto& s : admission.command_scopes) sets.push_back(&s);
  sets.push_back(&admission.global_scope);
  auto matches = [&](const Json& entry) {
    if (!entry.is_object()) return false;
    auto it = entry.find(key);
    return it != entry.end() && it->is_string() && match(it->get<std::string>());
  };
  bool allowed = false;
  for (auto* s : sets) {
    // Denies are checked in each set even after an allow has matched, so a deny in the global
    // scope still overrides an allow of the command's own scope.
    for (const auto& e : s->deny)
      if (matches(e)) return false;
    for (const auto& e : s->allow) allowed = allowed || matches(e);
  }
  return allowed;
}

}  // namespace

bool path_in_scopes(const Admission& admission, const fs::path& canonical, const AppPaths& paths) {
  const std::string text = canonical.string();
  return in_scopes(admission, "path", [&](const std::string& pattern) {
    auto expanded = expand_path_pattern(pattern, paths);
    return expanded && glob_match(*expanded, text);
  });
}

fs::path require_fs_path(const Admission& admission, const std::string& path, const AppPaths& paths,
                         const FsScope& granted, LastLink last) {
  fs::path canon;
  try {
    canon = FsScope::canonical_form(path, last);
  } catch (const std::exception& e) {
    // A path that cannot be resolved is refused like one out of scope, with the cause added in
    // parentheses.
    throw std::runtime_error("forbidden path: " + path + " (" + e.what() + ")");
  }
  if (path_in_scopes(admission, canon, paths)) return canon;
  // A folder of allow_folder; inside the local-data folder the grant's own scopes decide, so that
  // granting it (or a folder in it) never admits the local-data folder itself.
  if (granted.granted(canon) && !path_is_inside(canon, granted.app_local_data())) return canon;
  throw std::runtime_error("forbidden path: " + path);
}

bool url_in_scopes(const Admission& admission, const std::string& url) {
  return in_scopes(admission, "url", [&](const std::string& pattern) {
    if (pattern == "*://*:*") return url.find("://") != std::string::npos;
    // In URL patterns a star runs across "/"; a plain address ending in "/" covers what lies below it.
    if (pattern.find('*') == std::string::npos && !pattern.empty() && pattern.back() == '/')
      return url.rfind(pattern, 0) == 0;
    std::string deep;
    for (char c : pattern) deep += c == '*' ? std::string("**") : std::string(1, c);
    return glob_match(deep, url);
  });
}

}  // namespace velmar::fw::gui
