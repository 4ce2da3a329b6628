/*
 * Downloads a URL into memory with one blocking libcurl transfer and sorts its end into an
 * outcome, a status and an error text. http_get passes a Transfer on its own stack to both
 * callbacks, so they work directly on its options and on the result's body. While
 * curl_easy_perform runs, on_body checks the bound, lets make_room grow the buffer and appends,
 * and on_progress polls the cancel flag. Callbacks stop the transfer through their return value,
 * so http_get works out the reason afterwards from libcurl's code, the status and too_large.
 */
#include "wrappers/curl/http_get.hpp"

#include <algorithm>

#include "wrappers/curl/easy_handle.hpp"

namespace velmar::curl {

namespace {

struct Transfer {
  const HttpGetOptions* options;
  CURL* handle;
  std::vector<std::uint8_t>* body;
  bool too_large = false;
  bool sized = false;  // the buffer was made as large as the announced length
};

// Room for n more bytes: the announced length at once when there is one, else twice what is held,
// never more than the bound (so a large body does not take twice its size at the end).
void make_room(Transfer& t, std::size_t n) {
  std::vector<std::uint8_t>& body = *t.body;
  const std::uint64_t bound = t.options->max_body_bytes;
  // Asked once, on the first piece, when the headers have been read. The flag is set even if no
  // length was announced; the buffer then grows by the doubling below.
  if (!t.sized) {
    t.sized = true;
    curl_off_t announced = -1;
    if (curl_easy_getinfo(t.handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced) == CURLE_OK && announced > 0 &&
        (!bound || static_cast<std::uint64_t>(announced) <= bound))
      body.reserve(static_cast<std::size_t>(announced));
  }
  if (body.size() + n <= body.capacity()) return;
  std::uint64_t want = std::max<std::uint64_t>(2 * body.capacity(), body.size() + n);
  // With a bound of 100 MiB and a full buffer of 64 MiB, doubling asks for 128 MiB and is cut to
  // 100. There is still room for n, because on_body has already refused a piece that would pass
  // the bound.
  if (bound) want = std::min(want, bound);
  body.reserve(static_cast<std::size_t>(want));
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t n = size * count;
  // Returning 0 for a non-empty piece makes libcurl end with a general write error, so too_large
  // keeps the cause for http_get. A body of exactly the bound is accepted.
  if (t->options->max_body_bytes && t->body->size() + n > t->options->max_body_bytes) {
    t->too_large = true;
    return 0;
  }
  make_room(*t, n);
  t->body->insert(t->body->end(), reinterpret_cast<std::uint8_t*>(data), reinterpret_cast<std::uint8_t*>(data) + n);
  return n;
}



// A non-zero return ends the transfer with CURLE_ABORTED_BY_CALLBACK. libcurl also calls this
// while no data flows, so a cancel is noticed without a body byte.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  return (t->options->cancel && t->options->cancel->load()) ? 1 : 0;
}

}  // namespace

std::string size_text(std::uint64_t bytes) {
  if (bytes >= (1u << 20) && bytes % (1u << 20) == 0) return std::to_string(bytes >> 20) + " MiB";
  return std::to_string(bytes) + " bytes";
}

HttpGetResult http_get(const std::string& url, const HttpGetOptions& options) {
  HttpGetResult result;
  EasyHandle h;
  if (!h) {
    result.error = "could not create the HTTP client";
    return result;
  }
  Transfer t{&options, h.get(), &result.body};
  set_common_options(h, url, options.connect_timeout, options.max_redirects);
  h.set(CURLOPT_ACCEPT_ENCODING, "");
  if (options.total_timeout.count() > 0) h.set(CURLOPT_TIMEOUT_MS, static_cast<long>(options.total_timeout.count()));
  if (options.max_body_bytes)
    h.set(CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(options.max_body_bytes));
  if (options.stall_timeout.count() > 0) {
    h.set(CURLOPT_LOW_SPEED_LIMIT, 1L);
    // libcurl counts this in whole seconds, so milliseconds are rounded up: 1500 gives 2 and 200
    // gives 1. Rounded down, 200 would become 0, which turns the check off.
    h.set(CURLOPT_LOW_SPEED_TIME, std::max(1L, static_cast<long>((options.stall_timeout.count() + 999) / 1000)));
  }
  h.set(CURLOPT_WRITEFUNCTION, on_body);
  h.set(CURLOPT_WRITEDATA, &t);
  // Unless this is 0, libcurl does not call the progress callback and a cancel would go unseen.
  h.set(CURLOPT_NOPROGRESS, 0L);
  h.set(CURLOPT_XFERINFOFUNCTION, on_progress);
  h.set(CURLOPT_XFERINFODATA, &t);

  CURLcode rc = curl_easy_perform(h.get());
  const long code = h.response_code();
  result.status = static_cast<int>(code);
  if (rc == CURLE_OK) {
    result.outcome = HttpGetResult::Outcome::Ok;
  } else {
    result.outcome = code > 0 ? HttpGetResult::Outcome::BodyFailed : HttpGetResult::Outcome::NoResponse;
    // Size is tested first, since a refusal by on_body arrives here as a write error. A
    // cancellation has no outcome of its own: it is BodyFailed or NoResponse, depending on whether
    // a status had arrived, and only the error text tells it apart.
    if (code > 0 && (t.too_large || rc == CURLE_FILESIZE_EXCEEDED)) {
      result.outcome = HttpGetResult::Outcome::TooLarge;
      result.error = "the body is larger than " + size_text(options.max_body_bytes);
    } else if (rc == CURLE_ABORTED_BY_CALLBACK) {
      result.error = "the request was cancelled";
    } else {
      result.error = h.failure_detail(rc);
    }
    result.body = {};  // its memory goes back at once, not with the result
  }
  return result;
}

std::string status_text(int status) {
  // Stays null for a code outside the list, 0 included, which selects the fallback text below.
  const char* phrase = nullptr;
  switch (status) {
    case 100: phrase = "Continue"; break;
    case 101: phrase = "Switching Protocols"; break;
    case 200: phrase = "OK"; break;
    case 201: phrase = "Created"; break;
    case 202: phrase = "Accepted"; break;
    case 203: phrase = "Non Authoritative Information"; break;
    case 204: phrase = "No Content"; break;
    case 205: phrase = "Reset Content"; break;
    case 206: phrase = "Partial Content"; break;
    case 300: phrase = "Multiple Choices"; break;
    case 301: phrase = "Moved Permanently"; break;
    case 302: phrase = "Found"; break;
    case 303: phrase = "See Other"; break;
    case 304: phrase = "Not Modified"; break;
    case 307: phrase = "Temporary Redirect"; break;
    case 308: phrase = "Permanent Redirect"; break;
    case 400: phrase = "Bad Request"; break;
    case 401: phrase = "Unauthorized"; break;
    case 402: phrase = "Payment Required"; break;
    case 403: phrase = "Forbidden"; break;
    case 404: phrase = "Not Found"; break;
    case 405: phrase = "Method Not Allowed"; break;
    case 406: phrase = "Not Acceptable"; break;
    case 407: phrase = "Proxy Authentication Required"; break;
    case 408: phrase = "Request Timeout"; break;
    case 409: phrase = "Conflict"; break;
    case 410: phrase = "Gone"; break;
    case 411: phrase = "Length Required"; break;
    case 412: phrase = "Precondition Failed"; break;
    case 413: phrase = "Payload Too Large"; break;
    case 414: phrase = "URI Too Long"; break;
    case 415: phrase = "Unsupported Media Type"; break;
    case 416: phrase = "Range Not Satisfiable"; break;
    case 417: phrase = "Expectation Failed"; break;
    case 418: phrase = "I'm a teapot"; break;
    case 429: phrase = "Too Many Requests"; break;
    case 500: phrase = "Internal Server Error"; break;
    case 501: phrase = "Not Implemented"; break;
    case 502: phrase = "Bad Gateway"; break;
    case 503: phrase = "Service Unavailable"; break;
    case 504: phrase = "Gateway Timeout"; break;
    case 505: phrase = "HTTP Version Not Supported"; break;
    default: break;
  }
  return std::to_string(status) + " " + (phrase ? phrase : "<unknown status code>");
}

}  // namespace velmar::curl
