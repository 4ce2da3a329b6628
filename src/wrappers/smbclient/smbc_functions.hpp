// The functions of libsmbclient that the share wrapper calls, loaded when a process connects its
// first share (Share::connect opens it before any other call): a process that reaches no share maps
// neither the library nor the Samba, Kerberos and LDAP libraries behind it, so the program's own
// process starts without them.
#pragma once
#include <libsmbclient.h>

namespace velmar::smbclient {

#define VELMAR_SMBC_FUNCTIONS(X)                                                                     \
  X(smbc_new_context) X(smbc_free_context) X(smbc_init_context) X(smbc_setDebug) X(smbc_setLogCallback) \
  X(smbc_setOptionUserData) X(smbc_getOptionUserData) X(smbc_setFunctionAuthDataWithContext)          \
  X(smbc_setOptionNoAutoAnonymousLogin) X(smbc_setOptionUseNTHash) X(smbc_setPort)                    \
  X(smbc_getFunctionOpendir) X(smbc_getFunctionReaddir) X(smbc_getFunctionClosedir)                   \
  X(smbc_getFunctionOpen) X(smbc_getFunctionFstat) X(smbc_getFunctionStat) X(smbc_getFunctionLseek)   \
  X(smbc_getFunctionRead) X(smbc_getFunctionClose)

struct SmbcFunctions {
#define VELMAR_SMBC_FIELD(name) decltype(&::name) name;
  VELMAR_SMBC_FUNCTIONS(VELMAR_SMBC_FIELD)
#undef VELMAR_SMBC_FIELD
};

// Loads the library on the first call (once, whichever thread calls first); throws
// std::runtime_error when it cannot be loaded.
const SmbcFunctions& smbc();

}  // namespace velmar::smbclient
