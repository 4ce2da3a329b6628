// Answers, channels and events cross threads in order and exactly once.
#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <thread>

#include "framework/host.hpp"
#include "framework/state_registry.hpp"

using namespace velmar::fw;
using velmar::Json;

namespace {
// A host whose main thread is the thread that constructs it. Posted work waits in the queue until
// the test calls drain(). The mutex guards the queue alone; the recording vectors have no lock, so
// deliveries must run on the draining thread.
class QueueHost : public Host {
 public:
  void post_to_main(std::function<void()> fn) override {
    std::lock_guard l(m);
    q.push_back(std::move(fn));
  }
  bool on_main_thread() const override { return std::this_thread::get_id() == main; }
  void deliver_event(const std::string& e, const Json&) override { events.push_back(e); }
  void deliver_channel(std::uint64_t, std::uint64_t index, const Json& msg) override {
    indexes.push_back(index);
    messages.push_back(msg);
  }
  void drain() {
    // The lock is released before fn runs, because fn may post again and the mutex is not
    // recursive. Work posted during the drain is picked up by the same loop.
    for (;;) {
      std::function<void()> fn;
      {
        std::lock_guard l(m);
        if (q.empty()) return;
        fn = std::move(q.front());
        q.pop_front();
      }
      fn();
    }
  }
  std::thread::id main = std::this_thread::get_id();
  std::mutex m;
  std::deque<std::function<void()>> q;
  std::vector<std::string> events;
  std::vector<std::uint64_t> indexes;
  std::vector<Json> messages;
};
}  // namespace

TEST(Host, ChannelKeepsSendingOrder) {
  QueueHost host;
  Channel ch(&host, 7);
  std::thread t([&] {
    for (int i = 0; i < 1000; ++i) ch.send(Json(i));
  });
  // Joining first means that all 1000 sends are queued before the drain, which returns as soon as
  // it finds the queue empty.
  t.join();
  host.drain();
  ASSERT_EQ(host.messages.size(), 1000u);
  for (int i = 0; i < 1000; ++i) {
    // Value and index both equal the position: the index starts at 0 and rises by one with each
    // send.
    EXPECT_EQ(host.messages[i], i);
    EXPECT_EQ(host.indexes[i], static_cast<std::uint64_t>(i));
  }
}

TEST(Host, ResponderTakesOneAnswerAndDeliversOnMain) {
  QueueHost host;
  int delivered = 0;
  std::thread::id where;
  Responder r(&host, [&](Answer a) {
    ++delivered;
    where = std::this_thread::get_id();
    EXPECT_EQ(a.value, "first");
  });
  std::thread t([&] {
    // The first answer settles the responder; the later reject is dropped without an error, so the
    // callback runs once.
    r.resolve(Json("first"));
    r.reject(Json("second"));
  });
  t.join();
  EXPECT_EQ(delivered, 0);  // nothing runs off the main thread
  host.drain();
  EXPECT_EQ(delivered, 1);
  EXPECT_EQ(where, host.main);
}

// Declared outside a namespace so that its name appears unqualified in the expected message.
struct SomeState {};

// States are keyed by type, not by object: the second pointer is a different instance and is still
// refused. Looking up a type that was never registered gives an empty result instead of throwing.
TEST(StateRegistry, SecondRegistrationOfATypeIsRefused) {
  StateRegistry states;
  states.manage(std::make_shared<SomeState>());
  try {
    states.manage(std::make_shared<SomeState>());
    FAIL() << "registered twice";
  } catch (const std::logic_error& e) {
    EXPECT_STREQ(e.what(), "state for type 'SomeState' is already being managed");
  }
  EXPECT_TRUE(states.try_get<SomeState>());
  EXPECT_FALSE(states.try_get<int>());
}

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "framework/runtime.hpp"

// Work handed to the blocking pool keeps what it owns and comes back to the async workers.
TEST(Runtime, BlockingWorkOwnsItsCapturesAndReturns) {
  Runtime rt(2, 2);
  auto fut = boost::asio::co_spawn(
      rt.executor(),
      [&rt]() -> boost::asio::awaitable<std::string> {
        std::string total;
        for (int i = 0; i < 200; ++i) {
          // At 100 to 299 characters the string lives on the heap, so a capture freed too early or
          // twice is likely to show up.
          std::string owned(100 + i, 'x');
          // Named, never a closure temporary inside the co_await expression (GCC 12 frees those twice).
          auto job = [owned, i] { return owned.substr(0, 1) + std::to_string(i); };
          // Each round appends "x" and its number. The rounds are awaited one after another, so
          // the order of the text is fixed.
          total += co_await rt.blocking(std::move(job));
        }
        // Covers a job without a result, which has nothing to hand back to the awaiting coroutine.
        auto void_job = [s = std::string(64, 'y')] { (void)s; };
        co_await rt.blocking(std::move(void_job));
        bool threw = false;
        try {
          // The exception is thrown inside the blocking job and must surface at the co_await with
          // its type and text intact.
          auto failing = []() -> int { throw std::runtime_error("boom"); };
          co_await rt.blocking(failing);
        } catch (const std::runtime_error& e) {
          threw = std::string(e.what()) == "boom";
        }
        co_return threw ? total : std::string("no exception");
      },
      boost::asio::use_future);
  // Waits for the coroutine to finish, which also keeps the captured reference to rt valid, and
  // rethrows anything that escaped it.
  std::string out = fut.get();
  EXPECT_EQ(out.substr(0, 4), "x0x1");
  // One-digit rounds add 2 characters, two-digit rounds 3 and three-digit rounds 4: 10 * 2 + 90 *
  // 3 + 100 * 4 = 690.
  EXPECT_EQ(out.size(), std::string("x0").size() * 10 + std::string("x10").size() * 90 + std::string("x100").size() * 100);
}
