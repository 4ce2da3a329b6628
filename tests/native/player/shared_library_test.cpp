// The C libraries the program opens at their first use (FFmpeg by the first decode): a library or a
// function that is not there is a clear error naming it, never a crash or a null function.
#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <string>

#include "wrappers/shared_library/shared_library.hpp"

using velmar::wrappers::SharedLibrary;

namespace {

std::string failure_of(void (*act)()) {
  try {
    act();
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  return "";
}

}  // namespace

TEST(SharedLibrary, AFunctionOfALibraryIsCalledThroughTheHeadersType) {
  SharedLibrary libc("libc.so.6");
  auto length = libc.function<decltype(&std::strlen)>("strlen");
  EXPECT_EQ(length("seven!!"), 7u);
}

TEST(SharedLibrary, AMissingLibraryOrFunctionIsAnErrorThatNamesIt) {
  const std::string missing = failure_of([] { SharedLibrary("libvelmar-not-installed.so.1"); });
  EXPECT_NE(missing.find("cannot load libvelmar-not-installed.so.1"), std::string::npos) << missing;
  const std::string no_function = failure_of([] { SharedLibrary("libc.so.6").function<void (*)()>("velmar_no_such_function"); });
  EXPECT_NE(no_function.find("cannot use libc.so.6"), std::string::npos) << no_function;
  EXPECT_NE(no_function.find("velmar_no_such_function"), std::string::npos) << no_function;
}
