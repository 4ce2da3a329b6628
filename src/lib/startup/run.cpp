/*
 * Takes the process from its start to its exit code. The builder collects plugins, shared states,
 * the setup step and the commands, then receives the context made on a second thread and yields
 * the application whose loop runs last. Failures while building end in fatal(). The exits use
 * std::_Exit, which runs no static destructors and flushes no streams, so stdout is flushed by
 * hand where it matters.
 */
#include "lib/run.hpp"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <optional>

#include "framework/gtk/facilities/facilities.hpp"
#include "lib/app_context.hpp"
#include "lib/dispatch.hpp"
#include "lib/startup/second_launch.hpp"
#include "commands/smb_scan/smb_worker.hpp"

namespace velmar {

namespace {

constexpr std::size_t kContextThreadStack = 8 * 1024 * 1024;

[[noreturn]] void fatal(const std::string& message) {
  std::cerr << message << std::endl;
  std::fflush(stdout);
  std::_Exit(101);
}

// Lives on the starting thread's stack, which is valid because that thread joins the builder
// thread before it returns.
struct ContextSlot {
  std::optional<fw::AppContext> context;
};

// An exception that escaped a thread's start function would terminate the program without this
// message, so it is caught here. Because failure ends the process, the joining thread can read the
// slot without testing it.
void* generate_app_context(void* data) {
  auto* slot = static_cast<ContextSlot*>(data);
  try {
    slot->context = build_app_context();
  } catch (const std::exception& e) {
    std::cerr << "velmar shell: the generated application context failed during its creation: " << e.what()
              << std::endl;
    std::_Exit(101);
  }
  return nullptr;
}

// The context is built on a thread of its own with an 8 MiB stack, while start-up waits.
fw::AppContext build_context_on_thread() {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kContextThreadStack);
  ContextSlot slot;
  pthread_t thread;
  int rc = pthread_create(&thread, &attr, generate_app_context, &slot);
  pthread_attr_destroy(&attr);
  // pthread_create returns its error code and does not set errno, hence strerror(rc).
  if (rc != 0) fatal(std::string("unable to create thread with 8MiB stack: ") + std::strerror(rc));
  // Linux allows 15 characters in a thread name; this one has 13.
  pthread_setname_np(thread, "shell-app-ctx");
  pthread_join(thread, nullptr);
  return std::move(*slot.context);
}

}  // namespace

void run() {
  using namespace fw::gui;
  // The same binary serves as the SMB worker process; such a start never opens a window.
  if (velmar::smb::run_worker_if_requested()) {
    std::fflush(stdout);
    std::_Exit(0);
  }
  // gtk_init ends the process itself when it cannot open a display, so it has to follow the worker
  // check.
  gtk_init(nullptr, nullptr);

  // Declared outside the try block so that the application outlives the builder and is still there
  // for the loop.
  std::unique_ptr<Application> app;
  try {
    AppBuilder builder;
    builder.plugin(updater_facility())
        .plugin(upload_facility())
        .plugin(window_state_facility(".window-state.json"))
        .plugin(single_instance_facility(forward_second_instance))
        .plugin(shell_facility());
    manage_shared_states(builder.states());
    builder.plugin(fs_facility())
        .plugin(dialog_facility())
        .plugin(opener_facility())
        .plugin(deep_link_facility())
        .plugin(os_facility())
        .plugin(notification_facility())
        .plugin(log_facility())
        .plugin(http_facility())
        .plugin(udp_facility())
        .plugin(core_facility())
        .plugin(secret_store_facility());
    builder.setup(register_deep_link_schemes);
    // A mismatch between the command names and the handlers throws here and is reported by fatal()
    // before any window is run.
    builder.commands(program_commands());
    fw::AppContext context = build_context_on_thread();
    app = builder.build(std::move(context));
  } catch (const std::exception& e) {
    fatal(std::string("error while running the velmar shell application: ") + e.what());
  }

  int code = app->run();
  std::fflush(stdout);
  std::fflush(stderr);
  // Servers, scans and the player end with the process; nothing waits for them.
  std::_Exit(code);
}

}  // namespace velmar
