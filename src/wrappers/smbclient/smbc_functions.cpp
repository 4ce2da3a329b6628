#include "wrappers/smbclient/smbc_functions.hpp"

#include "wrappers/shared_library/shared_library.hpp"

namespace velmar::smbclient {

const SmbcFunctions& smbc() {
  // The soname of the ABI the header describes (Debian's libsmbclient0).
  static const wrappers::SharedLibrary library("libsmbclient.so.0");
  static const SmbcFunctions functions{
#define VELMAR_SMBC_LOAD(name) library.function<decltype(&::name)>(#name),
      VELMAR_SMBC_FUNCTIONS(VELMAR_SMBC_LOAD)
#undef VELMAR_SMBC_LOAD
  };
  return functions;
}

}  // namespace velmar::smbclient
