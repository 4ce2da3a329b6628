// Processes of the interface: only the admitted companion program, started with its output
// lines and its end reported over the call's channel.
#include <gio/gio.h>
#include <gio/gunixinputstream.h>
#include <sys/wait.h>

#include <cerrno>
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

    std::vector<char*> argv{const_cast<char*>(exe->c_str())};
    for (const auto& a : admitted->args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    // Not reaped by GLib: the process id stays ours until waitpid below, so the answer carries it
    // even for a program that ends at once (a reaped GSubprocess has no identifier left).
    GError* error = nullptr;
    GPid pid = 0;
    gint out_fd = -1, err_fd = -1;
    if (!g_spawn_async_with_pipes(nullptr, argv.data(), nullptr, G_SPAWN_DO_NOT_REAP_CHILD, nullptr, nullptr, &pid,
                                  nullptr, &out_fd, &err_fd, &error)) {
      std::string text = error ? error->message : "unknown error";
      if (error) g_error_free(error);
      throw std::runtime_error("failed to spawn " + exe->string() + ": " + text);
    }
    std::thread([pid, out_fd, err_fd, channel] {
      GInputStream* out_stream = g_unix_input_stream_new(out_fd, TRUE);
      GInputStream* err_stream = g_unix_input_stream_new(err_fd, TRUE);
      std::thread out(pump_lines, out_stream, channel, "Stdout");
      std::thread err(pump_lines, err_stream, channel, "Stderr");
      out.join();
      err.join();
      g_object_unref(out_stream);
      g_object_unref(err_stream);
      int status = 0;
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      g_spawn_close_pid(pid);
      Json code = nullptr, signal = nullptr;
      if (WIFEXITED(status)) code = WEXITSTATUS(status);
      else if (WIFSIGNALED(status)) signal = WTERMSIG(status);
      channel.send(Json{{"event", "Terminated"}, {"payload", Json{{"code", code}, {"signal", signal}}}});
    }).detach();
    return static_cast<long>(pid);
  }));
}

}  // namespace velmar::fw::gui
