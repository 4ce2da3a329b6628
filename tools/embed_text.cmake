# Turns a text file into a C++ string constant (the page-side bridge script).
file(READ "${IN}" content)
string(LENGTH "${content}" len)
set(out "// Generated from ${IN}. Do not edit.\nnamespace velmar::fw::gui { extern const char* const kIpcInitScript = R\"velmar_js(${content})velmar_js\"; }\n")
file(WRITE "${OUT}" "${out}")
