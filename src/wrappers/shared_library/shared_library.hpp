// A C library opened when the program first needs it instead of when the process starts: a process
// that never uses it maps none of its code, relocated data or the libraries it links in turn.
#pragma once
#include <string>

namespace velmar::wrappers {

class SharedLibrary {
 public:
  // Opens the library by its file name (a soname such as "libsmbclient.so.0"), resolving every
  // symbol now. Throws std::runtime_error with the loader's reason.
  explicit SharedLibrary(std::string soname);
  // The library stays loaded for the life of the process: threads, callbacks and handlers it
  // registered may still point into it.
  ~SharedLibrary() = default;
  SharedLibrary(const SharedLibrary&) = delete;
  SharedLibrary& operator=(const SharedLibrary&) = delete;

  // The function `name` as the pointer type F (taken from the library's own declaration, so the
  // type is the header's). Throws std::runtime_error when the library has no such symbol.
  template <class F>
  F function(const char* name) const {
    return reinterpret_cast<F>(symbol(name));
  }

 private:
  void* symbol(const char* name) const;
  std::string soname_;
  void* handle_;
};

}  // namespace velmar::wrappers
