#include <boost/asio/bind_executor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <exception>
#include <variant>

#include "commands/fs_scan/local_walk.hpp"
#include "commands/registry.hpp"
#include "framework/app_handle.hpp"

namespace velmar::commands {

namespace {

using WalkOutcome = std::variant<fs_scan::WalkCounters, std::string>;

// Runs on the blocking pool: every folder goes out on the channel the moment it is listed.
WalkOutcome scan_filesystem_blocking(const std::string& root, const fw::Channel& channel) {
  fs_scan::WalkCounters counters;
  auto err = fs_scan::walk_local_tree(
      root, [&](scan::ScannedFolder&& folder) { channel.send(scan::to_json(folder)); }, counters);
  if (err) return *err;
  return counters;
}

boost::asio::awaitable<Json> scan_filesystem(fw::CommandArgs args, fw::AppHandle& app) {
  auto root = args.required<std::string>("rootPath");
  auto channel = args.channel("onEvent");
  // Hop to the blocking pool and back in this frame: handing a closure to a coroutine (as
  // Runtime::blocking does) double-frees its captures under GCC 12.
  auto home = co_await boost::asio::this_coro::executor;
  co_await boost::asio::post(boost::asio::bind_executor(app.runtime().blocking_executor(), boost::asio::use_awaitable));
  WalkOutcome outcome;
  std::string abnormal;
  try {
    outcome = scan_filesystem_blocking(root, channel);
  } catch (const std::exception& e) {
    abnormal = std::string("the folder walk ended abnormally: ") + e.what();
  }
  co_await boost::asio::post(boost::asio::bind_executor(home, boost::asio::use_awaitable));
  if (!abnormal.empty()) fw::fail(abnormal);
  if (auto* err = std::get_if<std::string>(&outcome)) fw::fail(*err);
  const auto& c = std::get<fs_scan::WalkCounters>(outcome);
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
