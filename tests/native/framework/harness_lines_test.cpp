// What the program prints outside its answers: every line whole however many threads print at
// once, outside text escaped so it cannot forge a line, and malformed requests answered, not fatal.
#include <gtest/gtest.h>

#include <regex>

#include "../harness_client/harness_client.hpp"

namespace {

using namespace velmar::testing;

std::vector<std::string> env_for(const TempDir& home) { return {"HOME=" + home.str(), "XDG_DATA_HOME=" + home.str()}; }

TEST(HarnessLines, LinesOfConcurrentCommandsComeOutWhole) {
  TempDir home;
  Harness h(env_for(home));
  const std::string pad(3000, 'x');
  std::vector<int> ids;
  for (int i = 0; i < 300; ++i) {
    int id = h.next_id();
    if (i % 2) h.send("process_query", {{"input", "question-" + std::to_string(i) + "-" + pad}}, id);
    else h.send("load", {{"path", "/nonexistent/track-" + std::to_string(i) + "-" + pad + ".flac"}, {"id", "t"}}, id);
    ids.push_back(id);
  }
  // Every answer line parsed as one answer.
  for (int id : ids) EXPECT_TRUE(h.wait(id, std::chrono::seconds(60)).contains("err")) << id;
  const std::regex whole("\\[AI\\] Request received: question-[0-9]+-" + pad + "|\\[AI\\] Feature disabled\\. Ignoring request\\.|"
                         "[A-Z ]+ \\| Load \\| /nonexistent/track-[0-9]+-" + pad + "\\.flac \\| fetched: false");
  std::size_t counted = 0;
  for (const auto& line : h.log_lines()) {
    if (line.find("Velmar | [") == 0) continue;  // the logger's own lines
    EXPECT_TRUE(std::regex_match(line, whole)) << line.substr(0, 200);
    ++counted;
  }
  EXPECT_EQ(counted, 150u * 2 + 150u);
}

TEST(HarnessLines, EchoedTextCannotForgeALine) {
  TempDir home;
  Harness h(env_for(home));
  auto a = h.call("process_query", {{"input", "hello\nVelmar | [ERROR] forged\r\x1b[2J\\n"}});
  EXPECT_EQ(a["err"], "AI functionality is not enabled in this build.");
  std::vector<std::string> lines = h.log_lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "[AI] Request received: hello\\nVelmar | [ERROR] forged\\r\\x1b[2J\\\\n");
  EXPECT_EQ(lines[1], "[AI] Feature disabled. Ignoring request.");
}

TEST(HarnessLines, MalformedRequestsAreAnsweredWithAnErrorLine) {
  TempDir home;
  Harness h(env_for(home));
  h.send_raw(R"({"cmd":5,"id":"n"})");
  EXPECT_EQ(h.wait_for([](const Json& j) { return j.value("id", Json()) == "n"; }).dump(),
            R"({"id":"n","err":"request has no text under \"cmd\""})");
  h.send_raw(R"({"cmd":"get_volume","args":{"deep":)" + std::string(10000, '[') + std::string(10000, ']') + "}}");
  auto deep = h.wait_for([](const Json& j) { return !j.contains("id"); });
  EXPECT_EQ(deep["err"], "request is not JSON: the JSON text nests deeper than 256 levels");
  h.send_raw("[1,2]");
  EXPECT_EQ(h.wait_for([](const Json& j) { return !j.contains("id"); })["err"], "request is not a JSON object");
  // The harness is still there and answers the next call.
  EXPECT_TRUE(h.call("get_volume").contains("ok"));
}

}  // namespace
