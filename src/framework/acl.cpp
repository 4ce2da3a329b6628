/*
 * Decides whether a window may call a command, and with which scopes. The generated tables are
 * turned into lookup maps once, on first use; a check then finds the command's grants, keeps those
 * that list the window and gathers their scopes. A command without a grant is refused, so the
 * tables have to name whatever may be called.
 */
#include "framework/acl.hpp"

namespace velmar::fw {

namespace generated {
// A key may occur in several rows; each row becomes a grant of its own.
struct GrantRow {
  const char* key;
  int scope_id;  // 0: none
};
struct ScopeRow {
  int id;
  const char* json;
};
struct GlobalRow {
  const char* ns;
  const char* json;
};
extern const GrantRow kGrants[];
extern const std::size_t kGrantCount;
extern const ScopeRow kScopes[];
extern const std::size_t kScopeCount;
extern const GlobalRow kGlobals[];
extern const std::size_t kGlobalCount;
extern const char* const kWindows[];
extern const std::size_t kWindowCount;
}  // namespace generated

namespace {
ScopeSet parse_scope(const char* text) {
  auto j = Json::parse(text);
  ScopeSet s;
  for (auto& e : j.at("allow")) s.allow.push_back(e);
  for (auto& e : j.at("deny")) s.deny.push_back(e);
  return s;
}
}  // namespace

std::string_view command_namespace(std::string_view key) {
  if (key.rfind("plugin:", 0) != 0) return {};
  auto bar = key.find('|');
  if (bar == std::string_view::npos) return {};
  // 7 is the length of "plugin:". In "plugin:fs|read_file" the bar is at 9, so 2 characters from 7
  // give "fs". The result points into key and must not outlive its text.
  return key.substr(7, bar - 7);
}

const Acl& Acl::capability() {
  // The language runs this initializer once, even when several threads make the first call.
  static const Acl acl = [] {
    std::vector<std::string> windows(generated::kWindows, generated::kWindows + generated::kWindowCount);
    std::map<std::string, std::vector<Grant>, std::less<>> commands;
    for (std::size_t i = 0; i < generated::kGrantCount; ++i) {
      const auto& row = generated::kGrants[i];
      // Every grant gets the full window list; scope id 0 becomes no scope.
      Grant g{windows, row.scope_id ? std::optional<int>(row.scope_id) : std::nullopt};
      commands[row.key].push_back(std::move(g));
    }
    std::map<int, ScopeSet> scopes;
    for (std::size_t i = 0; i < generated::kScopeCount; ++i)
      scopes[generated::kScopes[i].id] = parse_scope(generated::kScopes[i].json);
    std::map<std::string, ScopeSet, std::less<>> global;
    for (std::size_t i = 0; i < generated::kGlobalCount; ++i)
      global[generated::kGlobals[i].ns] = parse_scope(generated::kGlobals[i].json);
    return Acl(std::move(commands), std::move(scopes), std::move(global));
  }();
  return acl;
}

Acl::Acl(std::map<std::string, std::vector<Grant>, std::less<>> commands, std::map<int, ScopeSet> scopes,
         std::map<std::string, ScopeSet, std::less<>> global)
    : commands_(std::move(commands)), scopes_(std::move(scopes)), global_(std::move(global)) {}

std::string Acl::refusal_text(std::string_view key) {
  return "Command " + std::string(key) + " not allowed by ACL";
}

std::optional<Admission> Acl::check(std::string_view key, std::string_view window_label, bool local_page) const {
  if (!local_page) return std::nullopt;
  auto it = commands_.find(key);
  if (it == commands_.end()) return std::nullopt;
  Admission out;
  bool matched = false;
  // Does not stop at the first match, since each matching grant may add a scope.
  for (const auto& grant : it->second) {
    bool window_ok = false;
    for (const auto& w : grant.windows) window_ok = window_ok || w == window_label;
    if (!window_ok) continue;
    matched = true;
    if (grant.scope_id) {
      // An id without a scope entry adds nothing, yet the grant still admits the call.
      auto s = scopes_.find(*grant.scope_id);
      if (s != scopes_.end()) out.command_scopes.push_back(s->second);
    }
  }
  if (!matched) return std::nullopt;
  auto ns = command_namespace(key);
  // A program command has an empty namespace and keeps an empty global scope.
  if (auto g = global_.find(ns); !ns.empty() && g != global_.end()) out.global_scope = g->second;
  return out;
}

}  // namespace velmar::fw
