#include "lib/startup/second_launch.hpp"

namespace velmar {

void forward_second_instance(fw::gui::Application&, const std::vector<std::string>&, const std::string&) {}

void register_deep_link_schemes(fw::gui::Application&) {}

}  // namespace velmar
