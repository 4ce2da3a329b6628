// Commands: a handler per name, run on the main thread ("sync") or as a task on the async runtime.
#pragma once
#include <boost/asio/awaitable.hpp>
#include <functional>
#include <map>
#include <string>

#include "framework/args.hpp"
#include "framework/host.hpp"

namespace velmar::fw {

class AppHandle;

// One call as the command layer hands it over: the arguments and the way back.
struct Invoke {
  CommandArgs args;
  Responder responder;
};

using SyncHandler = std::function<Json(const CommandArgs&, AppHandle&)>;
using TaskHandler = std::function<boost::asio::awaitable<Answer>(CommandArgs, AppHandle&)>;
using JsonTaskHandler = std::function<boost::asio::awaitable<Json>(CommandArgs, AppHandle&)>;
// Runs on the main thread and is handed the call's responder, which it answers later from any
// thread: work that ends on a thread of its own answers without a hand-over to the runtime.
using DeferredHandler = std::function<void(const CommandArgs&, AppHandle&, Responder)>;

struct CommandDef {
  SyncHandler sync;  // set for main-thread commands
  TaskHandler task;  // set for runtime tasks
  DeferredHandler deferred;  // set for commands that answer later through their responder
};

CommandDef sync_command(SyncHandler handler);
CommandDef deferred_command(DeferredHandler handler);
CommandDef task_command(JsonTaskHandler handler);
CommandDef bytes_task_command(TaskHandler handler);

class CommandTable {
 public:
  void add(std::string name, CommandDef def);
  const CommandDef* find(const std::string& name) const;
  bool contains(const std::string& name) const { return find(name) != nullptr; }
  std::vector<std::string> names() const;

 private:
  std::map<std::string, CommandDef, std::less<>> defs_;
};

// Runs def for call: a sync handler before returning, a task on the runtime. Every failure,
// thrown or returned, becomes the call's rejection; nothing escapes to the caller.
void run_command(const CommandDef& def, Invoke call, AppHandle& app);

}  // namespace velmar::fw
