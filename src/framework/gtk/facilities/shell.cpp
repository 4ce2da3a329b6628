// Processes of the interface: only the admitted companion program, started with its output
// lines and its end reported over the call's channel.
#include <gio/gio.h>

#include <thread>

#include "framework/acl.hpp"
#include "framework/gtk/facilities/window_free.hpp"
#include "framework/gtk/facilities/spawn_admission.hpp"

namespace velmar::fw::gui {

namespace fs = std::filesystem;

namespace {

void pump_lines(GInputStream* stream, Channel channel, const char* event) {
  GDataInputStream* data = g_data_input_stream_new(stream);
  for (;;) {
    gsize length = 0;
    gchar* line = g_data_input_stream_read_line_utf8(data, &length, nullptr, nullptr);
    if (!line) break;
    channel.send(Json{{"event", event}, {"payload", std::string(line, length)}});
    g_free(line);
  }
  g_object_unref(data);
}

}  // namespace

void add_shell_commands(CommandTable& commands) {
  commands.add("plugin:shell|spawn", sync_command([](const CommandArgs& args, AppHandle& app) -> Json {
    SpawnRequest request;
    request.program = args.required<std::string>("program");
    request.args = args.optional<std::vector<std::string>>("args").value_or(std::vector<std::string>{});
    auto options = args.optional<Json>("options").value_or(Json::object());
    request.sidecar = options.is_object() && options.value("sidecar", false);
    Channel channel = args.channel("onEvent");
    std::error_code ec;
    fs::path exe_dir = fs::read_symlink("/proc/self/exe", ec).parent_path();
    auto admitted = admit_spawn(request, exe_dir, app.fs_scope());
    if (!admitted) throw std::runtime_error(Acl::refusal_text(args.command()));
    const fs::path* exe = &admitted->exe;

    std::vector<const char*> argv{exe->c_str()};
    for (const auto& a : admitted->args) argv.push_back(a.c_str());
    argv.push_back(nullptr);
    GError* error = nullptr;
    GSubprocess* child = g_subprocess_newv(
        argv.data(), static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDOUT_PIPE | G_SUBPROCESS_FLAGS_STDERR_PIPE),
        &error);
    if (!child) {
      std::string text = error ? error->message : "unknown error";
      if (error) g_error_free(error);
      throw std::runtime_error("failed to spawn " + exe->string() + ": " + text);
    }
    const char* id = g_subprocess_get_identifier(child);
    long pid = id ? std::strtol(id, nullptr, 10) : 0;
    std::thread([child, channel] {
      std::thread out(pump_lines, g_subprocess_get_stdout_pipe(child), channel, "Stdout");
      std::thread err(pump_lines, g_subprocess_get_stderr_pipe(child), channel, "Stderr");
      out.join();
      err.join();
      g_subprocess_wait(child, nullptr, nullptr);
      Json code = nullptr, signal = nullptr;
      if (g_subprocess_get_if_exited(child)) code = g_subprocess_get_exit_status(child);
      else if (g_subprocess_get_if_signaled(child)) signal = g_subprocess_get_term_sig(child);
      channel.send(Json{{"event", "Terminated"}, {"payload", Json{{"code", code}, {"signal", signal}}}});
      g_object_unref(child);
    }).detach();
    return pid;
  }));
}

}  // namespace velmar::fw::gui
