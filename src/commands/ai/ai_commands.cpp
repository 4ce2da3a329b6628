// The assistant: switched off in this build, every command answers the same text.
#include <string>

#include "commands/registry.hpp"
#include "framework/log.hpp"
#include "lib/app_error.hpp"

namespace velmar::commands {

namespace {
constexpr const char* kDisabled = "AI functionality is not enabled in this build.";
}

void register_ai_commands(fw::CommandTable& table) {
  table.add("process_query", fw::task_command([](fw::CommandArgs args, fw::AppHandle&) -> boost::asio::awaitable<Json> {
              auto input = args.required<std::string>("input");
              // One write, so concurrent requests never interleave their lines; the question is
              // escaped, so a line break in it cannot forge a line of the log.
              log::print_line(stdout, "[AI] Request received: " + log::escape_control(input) +
                                          "\n[AI] Feature disabled. Ignoring request.");
              throw AppError(kDisabled);
              co_return nullptr;
            }));
  table.add("download_model", fw::task_command([](fw::CommandArgs, fw::AppHandle&) -> boost::asio::awaitable<Json> {
              throw AppError(kDisabled);
              co_return nullptr;
            }));
  table.add("check_model_status",
            fw::task_command([](fw::CommandArgs, fw::AppHandle&) -> boost::asio::awaitable<Json> {
              throw AppError(kDisabled);
              co_return nullptr;
            }));
}

}  // namespace velmar::commands
