#include "wrappers/curl/http_request.hpp"

#include <strings.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "framework/log.hpp"
#include "wrappers/curl/easy_handle.hpp"

namespace velmar::curl {

namespace {

using Clock = std::chrono::steady_clock;

// The connection cache, DNS cache and TLS sessions that every request of the process shares:
// the interface's requests to one server (the SMB proxy's byte ranges, a media server's
// answers) reuse one connection instead of opening a new one each time.
class SharedCaches {
 public:
  SharedCaches() : share_(curl_share_init()) {
    if (!share_) return;
    curl_share_setopt(share_, CURLSHOPT_LOCKFUNC, lock);
    curl_share_setopt(share_, CURLSHOPT_UNLOCKFUNC, unlock);
    curl_share_setopt(share_, CURLSHOPT_USERDATA, this);
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  }
  SharedCaches(const SharedCaches&) = delete;
  SharedCaches& operator=(const SharedCaches&) = delete;
  // Kept for the life of the process: transfers may still run on their threads at exit.
  CURLSH* handle() const { return share_; }

 private:
  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<SharedCaches*>(user)->mutexes_[slot(data)].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* user) { static_cast<SharedCaches*>(user)->mutexes_[slot(data)].unlock(); }
  static std::size_t slot(curl_lock_data data) { return static_cast<std::size_t>(data) % kSlots; }

  static constexpr std::size_t kSlots = CURL_LOCK_DATA_LAST;
  CURLSH* share_;
  std::array<std::mutex, kSlots> mutexes_;
};

CURLSH* shared_caches() {
  static auto* caches = new SharedCaches();  // never destroyed: see handle()
  return caches->handle();
}

// One request in flight: its own copies of what it was asked, its easy handle and its state.
struct Transfer {
  RequestSpec spec_copy;
  RequestCallbacks callbacks_copy;
  DoneCallback on_done;
  const RequestSpec* spec = &spec_copy;
  const RequestCallbacks* callbacks = &callbacks_copy;
  HeaderLines header_lines;  // declared first: freed after the handle that sends them
  EasyHandle easy;
  ResponseHead head;
  bool head_delivered = false;
  bool aborted_by_caller = false;
  std::size_t body_offset = 0;
  Clock::time_point last_activity = Clock::now();
  bool paused = false;
  Clock::time_point paused_since{};
  bool stalled = false;
  bool held_too_long = false;

  Transfer(RequestSpec s, RequestCallbacks c, DoneCallback d)
      : spec_copy(std::move(s)), callbacks_copy(std::move(c)), on_done(std::move(d)) {}
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;
};

bool deliver_head(Transfer& t) {
  if (t.head_delivered) return true;
  t.head_delivered = true;
  t.head.status = static_cast<int>(t.easy.response_code());
  char* effective = nullptr;
  curl_easy_getinfo(t.easy.get(), CURLINFO_EFFECTIVE_URL, &effective);
  t.head.url = effective ? effective : t.spec->url;
  if (t.callbacks->on_head && !t.callbacks->on_head(t.head)) {
    t.aborted_by_caller = true;
    return false;
  }
  return true;
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t n = size * count;
  t->last_activity = Clock::now();
  std::string line(data, n);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  if (line.rfind("HTTP/", 0) == 0) {
    t->head.headers.clear();  // a new response (after a redirect or a 100 Continue)
    return n;
  }
  auto colon = line.find(':');
  if (colon == std::string::npos || colon == 0) return n;
  std::string name = line.substr(0, colon);
  std::string value = line.substr(colon + 1);
  auto first = value.find_first_not_of(" \t");
  value = first == std::string::npos ? "" : value.substr(first);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.pop_back();
  t->head.headers.emplace_back(std::move(name), std::move(value));
  return n;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t n = size * count;
  if (!deliver_head(*t)) return 0;
  if (t->spec->hold && t->spec->hold->load()) {
    // libcurl hands the same bytes over again once the transfer is resumed.
    if (!t->paused) t->paused_since = Clock::now();
    t->paused = true;
    return CURL_WRITEFUNC_PAUSE;
  }
  t->last_activity = Clock::now();
  if (t->callbacks->on_body && !t->callbacks->on_body(reinterpret_cast<const std::uint8_t*>(data), n)) {
    t->aborted_by_caller = true;
    return 0;
  }
  return n;
}

size_t on_upload(char* buffer, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const auto& body = *t->spec->body;
  size_t n = std::min(size * count, body.size() - t->body_offset);
  std::memcpy(buffer, body.data() + t->body_offset, n);
  t->body_offset += n;
  return n;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  return t->spec->cancel && t->spec->cancel->load() ? 1 : 0;
}

// libcurl's own trace goes to the HTTP client's connection module, held at WARN.
int on_trace(CURL*, curl_infotype type, char* data, size_t size, void*) {
  if (type == CURLINFO_TEXT) {
    std::string_view text(data, size);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
    log::write(log::Level::Debug, log::kHttpConnectTarget, text);
  }
  return 0;
}

std::string failure_text(CURLcode rc, const EasyHandle& h, const std::string& url) {
  long os_errno = 0;
  curl_easy_getinfo(h.get(), CURLINFO_OS_ERRNO, &os_errno);
  const std::string detail = h.failure_detail(rc);
  std::string prefix = "request to " + url + " failed: ";
  switch (rc) {
    case CURLE_COULDNT_CONNECT:
      if (os_errno == ECONNREFUSED)
        return prefix + "connection refused (os error " + std::to_string(os_errno) + ")";
      if (os_errno == ENETUNREACH) return prefix + "network unreachable (os error " + std::to_string(os_errno) + ")";
      if (os_errno == EHOSTUNREACH) return prefix + "host unreachable (os error " + std::to_string(os_errno) + ")";
      if (os_errno == ETIMEDOUT) return prefix + "connection timed out (os error " + std::to_string(os_errno) + ")";
      return prefix + "could not connect: " + detail;
    case CURLE_OPERATION_TIMEDOUT: return prefix + "connection timed out: " + detail;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY: return prefix + "dns error: " + detail;
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL: return "invalid args `url`: " + detail;
    default: return prefix + detail;
  }
}

// The easy handle of a transfer with every option of its request; a failure text when the
// request cannot be sent as asked.
std::string prepare(Transfer& t) {
  const RequestSpec& spec = *t.spec;
  EasyHandle& h = t.easy;
  if (!h) return "could not create the HTTP client";
  bool has_expect = false;
  for (const auto& [name, value] : spec.headers) {
    if (name.find_first_of("\r\n:") != std::string::npos || value.find_first_of("\r\n") != std::string::npos)
      return "invalid args `headers`: header " + name + " holds a line break or a colon";
    has_expect = has_expect || strcasecmp(name.c_str(), "expect") == 0;
    std::string line = value.empty() ? name + ";" : name + ": " + value;
    t.header_lines.append(line);
  }
  if (!has_expect) t.header_lines.append("Expect:");  // no 100-continue round trip

  set_common_options(h, spec.url, spec.connect_timeout, spec.max_redirects);
  h.set(CURLOPT_HTTPHEADER, t.header_lines.get());
  h.set(CURLOPT_HEADERFUNCTION, on_header);
  h.set(CURLOPT_HEADERDATA, &t);
  h.set(CURLOPT_WRITEFUNCTION, on_body);
  h.set(CURLOPT_WRITEDATA, &t);
  h.set(CURLOPT_NOPROGRESS, 0L);
  h.set(CURLOPT_XFERINFOFUNCTION, on_progress);
  h.set(CURLOPT_XFERINFODATA, &t);
  h.set(CURLOPT_PRIVATE, &t);
  if (spec.receive_buffer > 0) h.set(CURLOPT_BUFFERSIZE, static_cast<long>(spec.receive_buffer));
  if (CURLSH* share = shared_caches()) h.set(CURLOPT_SHARE, share);
  if (log::enabled(log::Level::Debug, log::kHttpConnectTarget)) {
    h.set(CURLOPT_VERBOSE, 1L);
    h.set(CURLOPT_DEBUGFUNCTION, on_trace);
  }

  const std::string& m = spec.method;
  if (m == "HEAD") {
    h.set(CURLOPT_NOBODY, 1L);
  } else if (m != "GET" || spec.body) {
    if (spec.body) {
      h.set(CURLOPT_UPLOAD, 1L);
      h.set(CURLOPT_READFUNCTION, on_upload);
      h.set(CURLOPT_READDATA, &t);
      h.set(CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(spec.body->size()));
    }
    h.set(CURLOPT_CUSTOMREQUEST, m.c_str());
  }
  return {};
}

RequestOutcome outcome_of(Transfer& t, CURLcode rc) {
  const RequestSpec& spec = *t.spec;
  RequestOutcome out;
  if (rc == CURLE_OK) {
    out.ok = deliver_head(t) && !t.aborted_by_caller;
    if (!out.ok) out.error = "Request cancelled";
  } else if ((spec.cancel && spec.cancel->load()) || t.held_too_long || t.aborted_by_caller) {
    out.error = "Request cancelled";
  } else if (t.stalled) {
    out.error = "request to " + spec.url + " failed: timed out: no data for " + std::to_string(spec.stall_timeout.count()) + " ms";
    log::write(log::Level::Debug, log::kHttpClientTarget, out.error);
  } else {
    out.error = failure_text(rc, t.easy, spec.url);
    log::write(log::Level::Debug, log::kHttpClientTarget, out.error);
  }
  out.head_delivered = t.head_delivered;
  return out;
}

// Transfers driven together through one multi handle, by whichever thread runs them: a
// cancellation is seen within 50 ms (at once after wake()), even while a transfer waits for a
// connection or an answer; the same turn resumes a held-back body and ends a stalled one.
class TransferSet {
 public:
  TransferSet() : multi_(curl_multi_init()) {}
  ~TransferSet() {
    for (auto& t : active_) curl_multi_remove_handle(multi_, t->easy.get());
    if (multi_) curl_multi_cleanup(multi_);
  }
  TransferSet(const TransferSet&) = delete;
  TransferSet& operator=(const TransferSet&) = delete;

  bool empty() const { return active_.empty(); }

  void add(std::unique_ptr<Transfer> t) {
    if (auto failure = prepare(*t); !failure.empty()) {
      RequestOutcome out;
      out.error = failure;
      t->on_done(out);
      return;
    }
    t->last_activity = Clock::now();
    if (!multi_ || curl_multi_add_handle(multi_, t->easy.get()) != CURLM_OK) {
      RequestOutcome out;
      out.error = "could not start the HTTP request";
      t->on_done(out);
      return;
    }
    active_.push_back(std::move(t));
  }

  // Moves every transfer on as far as it can go without waiting, and finishes those that ended.
  void step() {
    int running = 0;
    curl_multi_perform(multi_, &running);
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi_, &left))
      if (msg->msg == CURLMSG_DONE) finish(msg->easy_handle, msg->data.result);
    auto now = Clock::now();
    std::vector<std::pair<CURL*, CURLcode>> ended;
    for (auto& t : active_) {
      const RequestSpec& spec = *t->spec;
      if (spec.cancel && spec.cancel->load()) {
        ended.emplace_back(t->easy.get(), CURLE_ABORTED_BY_CALLBACK);
      } else if (t->paused) {
        if (!spec.hold || !spec.hold->load()) {
          t->paused = false;
          t->last_activity = now;
          curl_easy_pause(t->easy.get(), CURLPAUSE_CONT);
        } else if (spec.hold_limit.count() > 0 && now - t->paused_since > spec.hold_limit) {
          t->held_too_long = true;
          ended.emplace_back(t->easy.get(), CURLE_ABORTED_BY_CALLBACK);
        }
      } else if (spec.stall_timeout.count() > 0 && now - t->last_activity > spec.stall_timeout) {
        t->stalled = true;
        ended.emplace_back(t->easy.get(), CURLE_OPERATION_TIMEDOUT);
      }
    }
    for (auto [handle, rc] : ended) finish(handle, rc);
  }

  // Waits for a socket of a transfer, a wake() or a turn of the checks above.
  void wait() {
    bool paused = std::any_of(active_.begin(), active_.end(), [](const auto& t) { return t->paused; });
    curl_multi_poll(multi_, nullptr, 0, paused ? 20 : 50, nullptr);
  }

  void wake() { curl_multi_wakeup(multi_); }

 private:
  void finish(CURL* handle, CURLcode rc) {
    auto it = std::find_if(active_.begin(), active_.end(), [&](const auto& t) { return t->easy.get() == handle; });
    if (it == active_.end()) return;
    std::unique_ptr<Transfer> t = std::move(*it);
    active_.erase(it);
    curl_multi_remove_handle(multi_, t->easy.get());
    auto out = outcome_of(*t, rc);
    t->on_done(out);
  }

  CURLM* multi_;
  std::vector<std::unique_ptr<Transfer>> active_;
};

// The process's transfer thread: every request started with start_request runs on it, so a
// request costs no thread of its own.
class TransferThread {
 public:
  static TransferThread& shared() {
    static auto* loop = new TransferThread();  // never destroyed: transfers may run at exit
    return *loop;
  }

  void start(std::unique_ptr<Transfer> t) {
    {
      std::lock_guard lock(mutex_);
      incoming_.push_back(std::move(t));
    }
    set_.wake();
  }

  void wake() { set_.wake(); }

 private:
  TransferThread() {
    std::thread([this] { run(); }).detach();
  }

  void run() {
    for (;;) {
      std::vector<std::unique_ptr<Transfer>> fresh;
      {
        std::lock_guard lock(mutex_);
        fresh.swap(incoming_);
      }
      for (auto& t : fresh) set_.add(std::move(t));
      set_.step();
      set_.wait();
    }
  }

  TransferSet set_;
  std::mutex mutex_;
  std::vector<std::unique_ptr<Transfer>> incoming_;
};

}  // namespace

RequestOutcome perform_request(const RequestSpec& spec, const RequestCallbacks& callbacks) {
  RequestOutcome result;
  bool done = false;
  TransferSet set;
  set.add(std::make_unique<Transfer>(spec, callbacks, [&](const RequestOutcome& out) {
    result = out;
    done = true;
  }));
  while (!done) {
    set.step();
    if (!done) set.wait();
  }
  return result;
}

void start_request(RequestSpec spec, RequestCallbacks callbacks, DoneCallback on_done) {
  TransferThread::shared().start(std::make_unique<Transfer>(std::move(spec), std::move(callbacks), std::move(on_done)));
}

void wake_requests() { TransferThread::shared().wake(); }

}  // namespace velmar::curl
