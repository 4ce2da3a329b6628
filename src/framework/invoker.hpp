// The one door of the interface's calls: the permission gate, then the program's dispatcher
// or a facility. Runs on the main thread; every outcome is one answer to the responder.
#pragma once
#include <functional>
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
  using ProgramDispatch = std::function<bool(Invoke&, AppHandle&)>;
  Invoker(AppHandle& app, const Acl& acl, ProgramDispatch dispatch, const CommandTable& facilities)
      : app_(app), acl_(acl), dispatch_(std::move(dispatch)), facilities_(facilities) {}

  void invoke(InvokeRequest request);

  static std::string not_found_text(const std::string& key) { return "Command " + key + " not found"; }

 private:
  AppHandle& app_;
  const Acl& acl_;
  ProgramDispatch dispatch_;
  const CommandTable& facilities_;
};

}  // namespace velmar::fw
