// What both curl wrappers are built on: an easy handle with its error buffer and a header list,
// each freed with its holder, and the one function for the options every request of this program
// sets. Internal to this folder.
#pragma once
#include <curl/curl.h>

#include <chrono>
#include <string>

namespace velmar::curl {

// A libcurl easy handle (the library set up first, once per process) that writes its failures into
// its own error buffer. Not movable: the handle keeps a pointer to that buffer.
class EasyHandle {
 public:
  EasyHandle();
  ~EasyHandle();
  EasyHandle(const EasyHandle&) = delete;
  EasyHandle& operator=(const EasyHandle&) = delete;

  // False when libcurl could not make one.
  explicit operator bool() const { return handle_ != nullptr; }
  CURL* get() const { return handle_; }

  template <class T>
  void set(CURLoption option, T value) {
    curl_easy_setopt(handle_, option, value);
  }
  long response_code() const;
  // libcurl's description of why rc ended the transfer: its error buffer, else the code's text.
  std::string failure_detail(CURLcode rc) const;

 private:
  CURL* handle_;
  char error_[CURL_ERROR_SIZE] = {0};
};

// The request headers of one transfer; freed with its holder, after the handle that sends them.
class HeaderLines {
 public:
  HeaderLines() = default;
  ~HeaderLines();
  HeaderLines(const HeaderLines&) = delete;
  HeaderLines& operator=(const HeaderLines&) = delete;

  void append(const std::string& line);
  curl_slist* get() const { return list_; }

 private:
  curl_slist* list_ = nullptr;
};

// The options of every request: the address, http and https only (for redirects too), TLS
// verified against the system's store, up to max_redirects redirects followed (none when 0), the
// connection timeout and no signals.
void set_common_options(EasyHandle& handle, const std::string& url, std::chrono::milliseconds connect_timeout,
                        long max_redirects);

}  // namespace velmar::curl
