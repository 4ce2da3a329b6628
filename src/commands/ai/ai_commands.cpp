// The assistant: switched off in this build, every command answers the same text.
#include <cstdio>
#include <iostream>

#include "commands/registry.hpp"

namespace velmar::commands {

namespace {
constexpr const char* kDisabled = "AI functionality is not enabled in this build.";
}

void register_ai_commands(fw::CommandTable& table) {
  table.add("process_query", fw::task_command([](fw::CommandArgs args, fw::AppHandle&) -> boost::asio::awaitable<Json> {
              auto input = args.required<std::string>("input");
              std::cout << "[AI] Request received: " << input << "\n"
                        << "[AI] Feature disabled. Ignoring request.\n"
                        << std::flush;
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
