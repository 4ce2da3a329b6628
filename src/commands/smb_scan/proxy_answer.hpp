// What the proxy sends back for one request: a status, its headers, and a text body or the body of
// an open file.
#pragma once
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "commands/smb_scan/smb_file_body.hpp"
#include "lib/app_error.hpp"

namespace velmar::smb {

struct HttpAnswer {
  unsigned status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // Streamed after the headers, then closed; the headers then carry its Content-Length.
  std::optional<FileBody> file;
};

HttpAnswer text_answer(unsigned status, std::string body);

// A request the proxy refuses with a status and a text: thrown anywhere below the route, and
// written once, where the connection writes its answer. (Any other AppError there is a 500 with
// its message.)
struct ProxyRefusal : AppError {
  ProxyRefusal(unsigned status_code, std::string text) : AppError(std::move(text)), status(status_code) {}
  unsigned status;
};

}  // namespace velmar::smb
