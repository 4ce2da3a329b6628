// Once a task failed while holding the player's lock, every player command answers the
// poisoned-lock text and changes nothing; argument errors are still answered first.
#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <thread>

#include "commands/player/local_player.hpp"
#include "framework/acl.hpp"
#include "framework/app_handle.hpp"
#include "framework/invoker.hpp"
#include "framework/paths.hpp"
#include "lib/app_context.hpp"
#include "lib/dispatch.hpp"
#include "player_test_support.hpp"

namespace fw = velmar::fw;
using velmar::Json;

namespace {

// Stands in for the main loop: other threads queue work through post_to_main, and the thread that
// built the host runs it inside run_until. Events and channel messages are dropped, since this
// test looks at answers alone.
class WaitingHost : public fw::Host {
 public:
  void post_to_main(std::function<void()> fn) override {
    {
      // This scope ends before notify_one, so the woken thread does not run straight into a mutex
      // that is still held.
      std::lock_guard l(m_);
      q_.push_back(std::move(fn));
    }
    cv_.notify_one();
  }
  bool on_main_thread() const override { return std::this_thread::get_id() == main_; }
  void deliver_event(const std::string&, const Json&) override {}
  void deliver_channel(std::uint64_t, std::uint64_t, const Json&) override {}
  // Runs posted work until done() holds.
  template <class Done>
  bool run_until(Done done) {
    // One deadline covers the whole loop, so a stream of posted work cannot extend the 20 seconds
    // item by item.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done()) {
      std::function<void()> fn;
      {
        std::unique_lock l(m_);
        // False means the queue was still empty at the deadline. done() is tested only between
        // items, so whatever makes it true has to come through posted work to be noticed.
        if (!cv_.wait_until(l, deadline, [&] { return !q_.empty(); })) return false;
        fn = std::move(q_.front());
        q_.pop_front();
      }
      // Runs with m_ released, because the work may itself post more and would otherwise deadlock.
      fn();
    }
    return true;
  }

 private:
  std::thread::id main_ = std::this_thread::get_id();
  std::mutex m_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> q_;
};

// Members are destroyed in reverse order, so invoker and app go before the states, runtime and
// host they were built from.
struct InProcess {
  WaitingHost host;
  fw::Runtime runtime{2, 4};
  fw::StateRegistry states;
  fw::AppPaths paths = fw::app_paths_for(velmar::kAppIdentifier);
  fw::FsScope scope{paths.local_data};
  fw::CommandTable no_facilities;
  std::unique_ptr<fw::AppHandle> app;
  std::unique_ptr<fw::Invoker> invoker;

  InProcess() {
    velmar::manage_shared_states(states);
    app = std::make_unique<fw::AppHandle>(host, runtime, states, scope, paths);
    invoker = std::make_unique<fw::Invoker>(*app, fw::Acl::capability(), velmar::program_commands(), no_facilities);
  }
  // The destructor body runs before any member is destroyed, so the runtime is shut down while
  // everything else still exists.
  ~InProcess() { runtime.shutdown(); }

  // Makes the asynchronous invoke look synchronous by pumping the host until the responder has
  // filled answer. On a timeout the expectation records the failure and a default Answer is
  // returned, so the test carries on.
  fw::Answer call(const std::string& cmd, const Json& args = Json::object()) {
    std::optional<fw::Answer> answer;
    fw::InvokeRequest req;
    req.key = cmd;
    req.args = args;
    req.responder = fw::Responder(&host, [&](fw::Answer a) { answer = std::move(a); });
    invoker->invoke(std::move(req));
    EXPECT_TRUE(host.run_until([&] { return answer.has_value(); })) << cmd << " gave no answer";
    return answer.value_or(fw::Answer{});
  }
};

TEST(PoisonedLock, EveryCommandAnswersItAndNothingChanges) {
  InProcess p;
  player_test::TempDir dir;
  auto f = dir / "t.flac";
  player_test::sh("ffmpeg -v error -y " + player_test::tone_input(0.2) + " -c:a flac '" + f.string() + "'");
  // Settings stored before the failure give the last checks something to compare with; 3 and 0.5
  // are exact as floats.
  ASSERT_TRUE(p.call("set_amplify_settings", {{"db", 3}, {"normalized", 0.5}}).ok);

  auto st = p.states.try_get<velmar::player::LocalPlayer>();
  ASSERT_TRUE(st);
  // A task that fails while it holds the lock.
  try {
    // Unwinding destroys held before the catch block is entered, so the lock is released with an
    // exception in flight.
    velmar::player::LocalPlayer::Locked held(*st);
    throw std::runtime_error("failed inside");
  } catch (const std::runtime_error&) {
  }

  Json item = player_test::track(f.string());
  // The arguments are meant to be well formed, so a refusal comes from the lock and not from
  // reading them. The amplify values differ from the stored ones, so a write that slipped through
  // would show.
  const std::vector<std::pair<std::string, Json>> calls = {
      {"set_playlist", {{"tracks", Json::array({item})}, {"index", 0}, {"autoPlay", true}}},
      {"add_to_playlist", {{"tracks", Json::array({item})}}},
      {"get_playlist", Json::object()},
      {"get_current_track", Json::object()},
      {"seek_index", {{"index", 0}}},
      {"load", {{"path", f.string()}, {"id", "x"}}},
      {"load_next", {{"path", f.string()}, {"id", "x"}}},
      {"play", Json::object()},
      {"pause", Json::object()},
      {"stop", Json::object()},
      {"seek", {{"position", 0.0}}},
      {"get_position", Json::object()},
      {"get_transport_info", Json::object()},
      {"set_volume", {{"volume", 10}}},
      {"get_volume", Json::object()},
      {"set_amplify_settings", {{"db", 9}, {"normalized", 0.1}}},
      {"get_amplify_settings", Json::object()},
  };
  for (const auto& [cmd, args] : calls) {
    auto a = p.call(cmd, args);
    EXPECT_FALSE(a.ok) << cmd;
    EXPECT_EQ(a.value, Json("poisoned lock: another task failed inside")) << cmd << " -> " << a.value.dump();
  }
  // Arguments are read before the lock is taken.
  auto a = p.call("seek", {{"position", "x"}});
  // The lock is still poisoned here, so getting this text instead of the poisoned one proves the
  // order.
  EXPECT_EQ(a.value, Json("invalid args `position` for command `seek`: invalid type: string \"x\", expected f64"));

  // Nothing changed behind the refusals: no playlist, no device, the old settings.
  velmar::player::LocalPlayer::Locked look(*st);
  EXPECT_TRUE(look.playlist().empty());
  EXPECT_FALSE(look.has_output());
  // Still 3 and not the 9 sent by the refused call.
  EXPECT_EQ(look.amplify().db, 3.0f);
  EXPECT_EQ(look.amplify().normalized, 0.5f);
}

}  // namespace
