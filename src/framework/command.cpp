/*
 * Registers command handlers by name and runs them so that each outcome reaches the page through
 * the call's Responder. The four factory functions fill one slot of a CommandDef, and run_command
 * looks at the slots to choose how to run it: deferred and sync handlers on the calling thread,
 * tasks on the runtime's executor. Exceptions from all three go through failure_value, which makes
 * the JSON for the rejection.
 */
#include "framework/command.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <stdexcept>

#include "framework/app_handle.hpp"

namespace velmar::fw {

namespace asio = boost::asio;

CommandDef sync_command(SyncHandler handler) { return CommandDef{std::move(handler), nullptr}; }

CommandDef task_command(JsonTaskHandler handler) {
  auto shared = std::make_shared<JsonTaskHandler>(std::move(handler));
  // The coroutine reads shared through this closure instead of a copy in its own frame, so the
  // CommandDef must outlive the tasks started from it.
  return CommandDef{nullptr, [shared](CommandArgs args, AppHandle& app) -> asio::awaitable<Answer> {
                      Json value = co_await (*shared)(std::move(args), app);
                      co_return Answer{true, std::move(value), std::nullopt};
                    }};
}

CommandDef bytes_task_command(TaskHandler handler) { return CommandDef{nullptr, std::move(handler)}; }

CommandDef deferred_command(DeferredHandler handler) { return CommandDef{nullptr, nullptr, std::move(handler)}; }

void CommandTable::add(std::string name, CommandDef def) {
  // emplace leaves an existing entry alone, so the first registration stands and the second one
  // throws.
  if (!defs_.emplace(name, std::move(def)).second)
    throw std::logic_error("command `" + name + "` registered twice");
}

// The pointer stays valid while more commands are added, since std::map does not move its
// elements.
const CommandDef* CommandTable::find(const std::string& name) const {
  auto it = defs_.find(name);
  return it == defs_.end() ? nullptr : &it->second;
}

std::vector<std::string> CommandTable::names() const {
  std::vector<std::string> out;
  for (const auto& [name, def] : defs_) out.push_back(name);
  return out;
}

namespace {

Json failure_value(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const CommandFailure& f) {
    return f.value;
  } catch (const std::exception& e) {
    return Json(std::string(e.what()));
  } catch (...) {
    return Json("command failed with an unknown error");
  }
}

}  // namespace

void run_command(const CommandDef& def, Invoke call, AppHandle& app) {
  if (def.deferred) {
    try {
      def.deferred(call.args, app, call.responder);
    } catch (...) {
      // A handler that fails before it hands its answer on answers with the failure.
      if (!call.responder.answered()) call.responder.reject(failure_value(std::current_exception()));
    }
    return;
  }
  if (def.sync) {
    try {
      call.responder.resolve(def.sync(call.args, app));
    } catch (...) {
      call.responder.reject(failure_value(std::current_exception()));
    }
    return;
  }
  // The completion handler runs after call is gone, so it keeps its own copy of the responder; the
  // arguments move into the task for the same reason.
  auto responder = call.responder;
  asio::co_spawn(app.runtime().executor(), def.task(std::move(call.args), app),
                 [responder](std::exception_ptr error, Answer answer) mutable {
                   // With an error set, answer is only a default-constructed placeholder and is
                   // ignored.
                   if (error) responder.reject(failure_value(error));
                   else responder.answer(std::move(answer));
                 });
}

}  // namespace velmar::fw
