#include <boost/asio/bind_executor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <exception>

#include "commands/fs_scan/local_walk.hpp"
#include "commands/registry.hpp"
#include "framework/app_handle.hpp"
#include "lib/app_error.hpp"

namespace velmar::commands {

namespace {

// Runs on the blocking pool: every folder goes out on the channel the moment it is listed.
fs_scan::WalkCounters scan_filesystem_blocking(const std::string& root, const fw::Channel& channel) {
  return fs_scan::walk_local_tree(root, [&](scan::ScannedFolder&& folder) { channel.send(scan::to_json(folder)); });
}

boost::asio::awaitable<Json> scan_filesystem(fw::CommandArgs args, fw::AppHandle& app) {
  auto root = args.required<std::string>("rootPath");
  auto channel = args.channel("onEvent");
  // Hop to the blocking pool and back in this frame: handing a closure to a coroutine (as
  // Runtime::blocking does) double-frees its captures under GCC 12.
  auto home = co_await boost::asio::this_coro::executor;
  co_await boost::asio::post(boost::asio::bind_executor(app.runtime().blocking_executor(), boost::asio::use_awaitable));
  // The failure is thrown once the task is home again.
  fs_scan::WalkCounters c;
  std::exception_ptr failed;
  try {
    c = scan_filesystem_blocking(root, channel);
  } catch (const AppError&) {
    failed = std::current_exception();
  } catch (const std::exception& e) {
    failed = std::make_exception_ptr(AppError(std::string("the folder walk ended abnormally: ") + e.what()));
  }
  co_await boost::asio::post(boost::asio::bind_executor(home, boost::asio::use_awaitable));
  if (failed) std::rethrow_exception(failed);
  Json summary = Json::object();
  summary["total_folders"] = c.folders;
  summary["total_files"] = c.files;
  co_return summary;
}

}  // namespace

void register_fs_scan_commands(fw::CommandTable& table) {
  table.add("scan_filesystem", fw::task_command(scan_filesystem));
}

}  // namespace velmar::commands
