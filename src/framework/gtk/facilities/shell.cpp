// Processes of the interface: only the admitted companion program, started with its output
// lines and its end reported over the call's channel. The companions still running are kept, so
// that "kill" can stop one and the program stops them all when it ends: a media server left
// behind would go on announcing a library nobody manages any more.
#include <gio/gio.h>
#include <gio/gunixinputstream.h>
#include <sys/wait.h>

#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <mutex>
#include <set>
#include <thread>

#include "framework/acl.hpp"
#include "framework/gtk/glib_owned.hpp"
#include "framework/gtk/facilities/window_free.hpp"
#include "framework/gtk/facilities/spawn_admission.hpp"

namespace velmar::fw::gui {

namespace fs = std::filesystem;

namespace {

// The process ids of the running companions. An id stays ours (the process is not reaped) until
// its watcher's waitpid, which removes it first, so a signal never reaches another process.
class Companions {
 public:
  void add(GPid pid) {
    std::lock_guard lock(mutex_);
    running_.insert(pid);
  }

  // Called just before the watcher reaps the process.
  void remove(GPid pid) {
    std::lock_guard lock(mutex_);
    running_.erase(pid);
    ended_.notify_all();
  }

  // Answers whether pid is a running companion (and so was signalled).
  bool signal(GPid pid, int sig) {
    std::lock_guard lock(mutex_);
    if (!running_.count(pid)) return false;
    ::kill(pid, sig);
    return true;
  }

  // SIGTERM to every companion, SIGKILL to those still there after the grace time.
  void stop_all(std::chrono::milliseconds grace) {
    std::unique_lock lock(mutex_);
    if (running_.empty()) return;
    for (GPid pid : running_) ::kill(pid, SIGTERM);
    if (ended_.wait_for(lock, grace, [&] { return running_.empty(); })) return;
    for (GPid pid : running_) ::kill(pid, SIGKILL);
    ended_.wait_for(lock, std::chrono::seconds(1), [&] { return running_.empty(); });
  }

 private:
  std::mutex mutex_;
  std::condition_variable ended_;
  std::set<GPid> running_;
};

// Never destroyed: the threads that watch the companions may outlive the program's statics.
Companions& companions() {
  static auto* all = new Companions;
  return *all;
}

void pump_lines(GInputStream* stream, Channel channel, const char* event) {
  GRef<GDataInputStream> data(g_data_input_stream_new(stream));
  for (;;) {
    gsize length = 0;
    GOwned<> line(g_data_input_stream_read_line_utf8(data.get(), &length, nullptr, nullptr));
    if (!line) break;
    channel.send(Json{{"event", event}, {"payload", std::string(line.get(), length)}});
  }
}

}  // namespace

void stop_companions() { companions().stop_all(std::chrono::seconds(3)); }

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
    GErrorSlot error;
    GPid pid = 0;
    gint out_fd = -1, err_fd = -1;
    if (!g_spawn_async_with_pipes(nullptr, argv.data(), nullptr, G_SPAWN_DO_NOT_REAP_CHILD, nullptr, nullptr, &pid,
                                  nullptr, &out_fd, &err_fd, error.out()))
      throw std::runtime_error("failed to spawn " + exe->string() + ": " + error.message("unknown error"));
    companions().add(pid);
    std::thread([pid, out_fd, err_fd, channel] {
      GRef<GInputStream> out_stream(g_unix_input_stream_new(out_fd, TRUE));
      GRef<GInputStream> err_stream(g_unix_input_stream_new(err_fd, TRUE));
      std::thread out(pump_lines, out_stream.get(), channel, "Stdout");
      std::thread err(pump_lines, err_stream.get(), channel, "Stderr");
      out.join();
      err.join();
      out_stream.reset();
      err_stream.reset();
      int status = 0;
      // The end is known once waitpid can answer; the id leaves the running set before it is reaped.
      siginfo_t ended{};
      while (::waitid(P_PID, static_cast<id_t>(pid), &ended, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
      }
      companions().remove(pid);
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

  // Stops a companion this process started (SIGTERM); its end arrives on its spawn's channel.
  commands.add("plugin:shell|kill", sync_command([](const CommandArgs& args, AppHandle&) -> Json {
    auto pid = static_cast<GPid>(args.required<std::uint32_t>("pid"));
    if (!companions().signal(pid, SIGTERM)) throw std::runtime_error("no running companion process " + std::to_string(pid));
    return nullptr;
  }));
}

}  // namespace velmar::fw::gui
