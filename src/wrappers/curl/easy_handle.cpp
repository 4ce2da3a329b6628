/*
 * Implements the curl holders: constructing a handle sets up the library first, destructors free
 * what was acquired, and set_common_options prepares a handle for a request.
 */
#include "wrappers/curl/easy_handle.hpp"

#include <mutex>

namespace velmar::curl {

namespace {

void init_once() {
  static std::once_flag once;
  // Threads that construct their first handles together wait here until the one setup has
  // finished.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

// The comma operator makes the library setup run before curl_easy_init.
EasyHandle::EasyHandle() : handle_((init_once(), curl_easy_init())) {
  if (handle_) curl_easy_setopt(handle_, CURLOPT_ERRORBUFFER, error_);
}

EasyHandle::~EasyHandle() {
  if (handle_) curl_easy_cleanup(handle_);
}

long EasyHandle::response_code() const {
  // Stays 0 when no response has arrived.
  long code = 0;
  curl_easy_getinfo(handle_, CURLINFO_RESPONSE_CODE, &code);
  return code;
}

std::string EasyHandle::failure_detail(CURLcode rc) const { return error_[0] ? error_ : curl_easy_strerror(rc); }

HeaderLines::~HeaderLines() {
  if (list_) curl_slist_free_all(list_);
}

// libcurl copies the line, so the argument need not outlive the call.
void HeaderLines::append(const std::string& line) { list_ = curl_slist_append(list_, line.c_str()); }

void set_common_options(EasyHandle& h, const std::string& url, std::chrono::milliseconds connect_timeout,
                        long max_redirects) {
  // libcurl copies this text too, so url may be gone before the transfer starts.
  h.set(CURLOPT_URL, url.c_str());
  h.set(CURLOPT_NOSIGNAL, 1L);
  h.set(CURLOPT_PROTOCOLS_STR, "http,https");
  h.set(CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  h.set(CURLOPT_FOLLOWLOCATION, max_redirects > 0 ? 1L : 0L);
  h.set(CURLOPT_MAXREDIRS, max_redirects);
  h.set(CURLOPT_SSL_VERIFYPEER, 1L);
  // The value 2 requires the certificate to match the host name.
  h.set(CURLOPT_SSL_VERIFYHOST, 2L);
  h.set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(connect_timeout.count()));
}

}  // namespace velmar::curl
