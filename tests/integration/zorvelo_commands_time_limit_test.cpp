// The companion's time limit through the dispatcher, against the companion stand-in behind
// post-quantum TLS: running out before the server answers is a failed exchange, running out while
// the answer's body arrives is a failure to read that answer, and a call that reads no body has
// its answer once the status is in. The limit is shortened for this program only.
#include <gtest/gtest.h>

#include <atomic>
#include <future>

#include "command_harness.hpp"
#include "zorvelo_standin.hpp"

using namespace pelinar;
using core::json::Value;

namespace {
std::atomic<long> request_limit_ms{0};
}  // namespace

extern "C" long pelinar_test_zorvelo_request_limit_ms() { return request_limit_ms.load(); }

namespace {

class ZorveloTimeLimit : public ::testing::Test {
 protected:
  void SetUp() override {
    PELINAR_NEED_PEER("ZORVELO_URL");
    PELINAR_NEED_PEER("DBUS_SESSION_BUS_ADDRESS");
    h.start();
    s = std::make_unique<test::ZorveloStandin>();
    auto paired = h.call("zorvelo_sparovat", Value{{"url", s->base()}, {"kod", "ABCD1234"}, {"zariadenie", "Linux"}}.dump());
    ASSERT_TRUE(paired) << paired.error();
    request_limit_ms = 2000;
  }
  void TearDown() override {
    request_limit_ms = 0;
    if (s) {
      EXPECT_EQ(s->violations(), "");
    }
  }

  test::CommandHarness h;
  std::unique_ptr<test::ZorveloStandin> s;
};

TEST_F(ZorveloTimeLimit, BeforeAndDuringTheAnswer) {
  const Value thread = {{"id", 42}, {"predmet", "p"}, {"hviezdicka", false}, {"spravy", Value::array()}};
  s->put({{"vlakno", {{"42", thread}}},
          {"kontakty", Value::parse(R"({"kontakty":[],"firmy":[{"id":3,"nazov":"Firma"}]})")},
          {"knobs",
           {{"posta", {{"delay", 20}}},
            {"posta_vlakno", {{"stall_body", 20}}},
            {"posta_ucty", {{"status", 500}, {"body", R"({"statusMessage":"chyba servera"})"}, {"stall_body", 20}}},
            {"posta_odoslat", {{"stall_body", 20}}},
            {"kontakty_upravit", {{"stall_body", 20}}}}}});
  struct Case {
    const char* command;
    const char* args;
    std::string want;  // the answer, or "ERR: " and the error
    bool whole;        // else the beginning (the HTTP client's text follows)
  } cases[] = {
      {"zorvelo_posta", R"({"ucet":1,"label":"INBOX","q":""})", "ERR: Zorvelo nedostupné: Operation timed out", false},
      {"zorvelo_posta_vlakno", R"({"id":42})", "ERR: odpoveď Zorvela: Operation timed out", false},
      // An error answer whose body is cut reads as an empty body.
      {"zorvelo_posta_ucty", "{}", "ERR: Zorvelo 500: ", true},
      {"zorvelo_posta_odoslat",
       R"({"sprava":{"in_reply_to":"<m1@firma.sk>","html":"<p>Áno</p>","subject":"Re: x","bcc":[],"cc":[],"to":["a@b.sk"],"ucet_id":5}})",
       "ERR: odpoveď Zorvela: Operation timed out", false},
      // The change is made once the status says so; its body is never read.
      {"zorvelo_uprav_kontakt", R"({"uprava":{"id":3,"nazov":"Firma","firma":true}})", "1", true},
  };
  // Each case waits for the limit; they wait side by side.
  std::vector<std::future<std::string>> answers;
  for (const auto& c : cases)
    answers.push_back(std::async(std::launch::async, [&] { return h.text(c.command, c.args); }));
  for (std::size_t i = 0; i < answers.size(); ++i) {
    const Case& c = cases[i];
    std::string got = answers[i].get();
    if (c.whole) {
      EXPECT_EQ(got, c.want) << c.command;
    } else {
      EXPECT_TRUE(got.starts_with(c.want)) << c.command << ": " << got;
    }
  }
}

}  // namespace
