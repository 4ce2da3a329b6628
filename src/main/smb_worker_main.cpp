// The SMB worker program: one logged-on SMB session, served over the socket its program hands it.
#include "commands/smb_scan/smb_worker.hpp"

int main() { velmar::smb::run_worker(); }
