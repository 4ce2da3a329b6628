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

  if (request.key.rfind("plugin:", 0) == 0) {
    if (const CommandDef* def = facilities_.find(request.key)) {
      run_command(*def, std::move(call), app_);
      return;
    }
  } else if (dispatch_(call, app_)) {
    return;
  }
  request.responder.reject(Json(not_found_text(request.key)));
}

}  // namespace velmar::fw
