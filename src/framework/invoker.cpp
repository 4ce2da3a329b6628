/*
 * Passes a call through the permission check, then runs the command its key names; a refusal or an
 * unknown key is rejected at once.
 */
#include "framework/invoker.hpp"

namespace velmar::fw {

void Invoker::invoke(InvokeRequest request) {
  auto admission = acl_.check(request.key, request.window_label, request.local_page);
  if (!admission) {
    request.responder.reject(Json(Acl::refusal_text(request.key)));
    return;
  }
  Invoke call{CommandArgs(request.key, std::move(request.args), std::move(request.bytes), &app_.host()),
              request.responder};
  call.args.set_admission(std::move(*admission));

  // Only a match at position 0 counts: "plugin:fs|read_file" goes to facilities_, "allow_folder"
  // to program_.
  const CommandTable& table = request.key.rfind("plugin:", 0) == 0 ? facilities_ : program_;
  if (const CommandDef* def = table.find(request.key)) {
    run_command(*def, std::move(call), app_);
    return;
  }
  request.responder.reject(Json(not_found_text(request.key)));
}

}  // namespace velmar::fw
