// The one door of the interface's calls: the permission gate, then the program's command table
// or a facility's. Runs on the main thread; every outcome is one answer to the responder.
#pragma once
#include <optional>
#include <string>

#include "framework/acl.hpp"
#include "framework/app_handle.hpp"
#include "framework/command.hpp"

namespace velmar::fw {

struct InvokeRequest {
  std::string key;  // "allow_folder", "plugin:fs|read_file"
  Json args = Json::object();
  std::optional<Bytes> bytes;
  std::string window_label = "main";
  bool local_page = true;
  Responder responder;
};

class Invoker {
 public:
  // program: the program's commands, by the names the interface calls them; facilities: keyed
  // "plugin:<facility>|<command>".
  Invoker(AppHandle& app, const Acl& acl, CommandTable program, const CommandTable& facilities)
      : app_(app), acl_(acl), program_(std::move(program)), facilities_(facilities) {}

  void invoke(InvokeRequest request);

  static std::string not_found_text(const std::string& key) { return "Command " + key + " not found"; }

 private:
  AppHandle& app_;
  const Acl& acl_;
  const CommandTable program_;
  const CommandTable& facilities_;
};

}  // namespace velmar::fw
