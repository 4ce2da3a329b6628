// The assistant: switched off in this build, every command answers the same text.
#include <cstdio>
#include <string>

#include "commands/registry.hpp"

namespace velmar::commands {

namespace {
constexpr const char* kDisabled = "AI functionality is not enabled in this build.";
}

void register_ai_commands(fw::CommandTable& table) {
  table.add("process_query", fw::task_command([](fw::CommandArgs args, fw::AppHandle&) -> boost::asio::awaitable<Json> {
              auto input = args.required<std::string>("input");
              // One write, so concurrent requests never interleave their lines.
              std::string lines = "[AI] Request received: " + input + "\n[AI] Feature disabled. Ignoring request.\n";
              std::fwrite(lines.data(), 1, lines.size(), stdout);
              std::fflush(stdout);
              fw::fail(kDisabled);
              co_return nullptr;
            }));
  table.add("download_model", fw::task_command([](fw::CommandArgs, fw::AppHandle&) -> boost::asio::awaitable<Json> {
              fw::fail(kDisabled);
              co_return nullptr;
            }));
  table.add("check_model_status",
            fw::task_command([](fw::CommandArgs, fw::AppHandle&) -> boost::asio::awaitable<Json> {
              fw::fail(kDisabled);
              co_return nullptr;
            }));
}

}  // namespace velmar::commands
