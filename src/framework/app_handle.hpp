// What a handler reaches besides its arguments: states, the runtime, events, the file scope.
#pragma once
#include <memory>
#include <string>
#include <string_view>

#include "framework/args.hpp"
#include "framework/fs_scope.hpp"
#include "framework/host.hpp"
#include "framework/paths.hpp"
#include "framework/runtime.hpp"
#include "framework/state_registry.hpp"

namespace velmar::fw {

class AppHandle {
 public:
  AppHandle(Host& host, Runtime& runtime, StateRegistry& states, FsScope& fs_scope, AppPaths paths)
      : host_(host), runtime_(runtime), states_(states), fs_scope_(fs_scope), paths_(std::move(paths)) {}

  Host& host() { return host_; }
  Runtime& runtime() { return runtime_; }
  StateRegistry& states() { return states_; }
  FsScope& fs_scope() { return fs_scope_; }
  const AppPaths& paths() const { return paths_; }

  void emit(std::string event, Json payload) { host_.emit(std::move(event), std::move(payload)); }

  // The managed state a command names; key is the handler's parameter name, for the error text.
  template <class T>
  std::shared_ptr<T> state(const CommandArgs& args, std::string_view key) {
    auto value = states_.try_get<T>();
    if (!value)
      throw CommandFailure(Json("state not managed for field `" + std::string(key) + "` on command `" +
                                args.command() + "`. You must call `.manage()` before using this command"));
    return value;
  }

 private:
  Host& host_;
  Runtime& runtime_;
  StateRegistry& states_;
  FsScope& fs_scope_;
  AppPaths paths_;
};

}  // namespace velmar::fw
