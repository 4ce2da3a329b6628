// The permission gate: every call of the interface is checked against the capability of its
// window before any handler sees it. The capability is generated from config/ at build time.
#pragma once
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/json.hpp"

namespace velmar::fw {

struct ScopeSet {
  std::vector<Json> allow;
  std::vector<Json> deny;
  bool empty() const { return allow.empty() && deny.empty(); }
};

// What a matching grant hands to the command: its command scopes and the namespace's global scope.
struct Admission {
  std::vector<ScopeSet> command_scopes;
  ScopeSet global_scope;
};

class Acl {
 public:
  struct Grant {
    std::vector<std::string> windows;
    std::optional<int> scope_id;
  };

  // From the generated tables.
  static const Acl& capability();
  Acl(std::map<std::string, std::vector<Grant>, std::less<>> commands, std::map<int, ScopeSet> scopes,
      std::map<std::string, ScopeSet, std::less<>> global);

  // Nothing when the call is refused ("Command <key> not allowed by ACL").
  std::optional<Admission> check(std::string_view key, std::string_view window_label, bool local_page) const;
  std::size_t command_count() const { return commands_.size(); }
  bool grants(std::string_view key) const { return commands_.find(key) != commands_.end(); }

  static std::string refusal_text(std::string_view key);

 private:
  std::map<std::string, std::vector<Grant>, std::less<>> commands_;
  std::map<int, ScopeSet> scopes_;
  std::map<std::string, ScopeSet, std::less<>> global_;
};

// "plugin:fs|read_file" -> "fs"; a program command has no namespace.
std::string_view command_namespace(std::string_view key);

}  // namespace velmar::fw
