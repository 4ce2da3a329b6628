#include "wrappers/shared_library/shared_library.hpp"

#include <dlfcn.h>

#include <stdexcept>

namespace velmar::wrappers {

SharedLibrary::SharedLibrary(std::string soname) : soname_(std::move(soname)) {
  // Local: the symbols serve the calls made through this object only, never another library's.
  handle_ = dlopen(soname_.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle_) throw std::runtime_error("cannot load " + soname_ + ": " + dlerror());
}

void* SharedLibrary::symbol(const char* name) const {
  dlerror();
  void* address = dlsym(handle_, name);
  if (const char* error = dlerror()) throw std::runtime_error("cannot use " + soname_ + ": " + error);
  return address;
}

}  // namespace velmar::wrappers
