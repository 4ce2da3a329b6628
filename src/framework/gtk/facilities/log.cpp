#include "framework/log.hpp"

#include "framework/gtk/facilities/facilities.hpp"

namespace velmar::fw::gui {

Facility log_facility() {
  return Facility{"log", [](FacilitySetup& setup) {
                    log::init_file(setup.app.handle().paths().log);
                    // The interface's console lines: levels 1 (trace) to 5 (error), filtered like native records.
                    setup.commands.add("plugin:log|log", sync_command([](const CommandArgs& args, AppHandle&) -> Json {
                                         auto level = args.required<std::uint8_t>("level");
                                         if (level < 1 || level > 5)
                                           args.invalid("level", "invalid value: integer `" + std::to_string(level) +
                                                                     "`, expected a log level from 1 to 5");
                                         auto message = args.required<std::string>("message");
                                         auto location = args.optional<std::string>("location");
                                         std::string target = location ? "webview:" + *location : "webview";
                                         // The interface's lines carry what peers and web services said
                                         // (device names, error texts): each stays one line of the log.
                                         log::write(static_cast<log::Level>(level), target,
                                                    log::escape_control(message));
                                         return nullptr;
                                       }));
                  }};
}

}  // namespace velmar::fw::gui
