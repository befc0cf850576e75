// guess_servers through the dispatcher: provider table, default rule, Unicode lower-casing of
// the domain, and the error texts.
#include <gtest/gtest.h>

#include <future>

#include "pelinar/app/commands.hpp"

using namespace pelinar;

namespace {

struct GuessCase {
  const char* name;
  const char* args;
  const char* answer;  // "ok:<json>" or the error text
};

class GuessServers : public ::testing::TestWithParam<GuessCase> {
 protected:
  GuessServers() { app::register_commands(dispatcher); }
  app::ManagedState managed;
  app::BlockingPool pool;
  app::Dispatcher dispatcher{managed, pool};
};

TEST_P(GuessServers, Answer) {
  const auto& c = GetParam();
  std::promise<app::Answer> p;
  auto f = p.get_future();
  app::Call call{"guess_servers", *core::json::parse(c.args), [&p](app::Answer a) { p.set_value(std::move(a)); }, nullptr};
  ASSERT_TRUE(dispatcher.invoke_handler(std::move(call)));
  ASSERT_EQ(f.wait_for(std::chrono::seconds(0)), std::future_status::ready) << "guess_servers answers on the spot";
  app::Answer a = f.get();
  EXPECT_EQ(a ? "ok:" + *a : a.error(), c.answer) << c.args;
}

#define TLS_TLS(imap, smtp)                                                                                           \
  "ok:{\"imap_host\":\"" imap "\",\"imap_port\":993,\"imap_security\":\"tls\",\"smtp_host\":\"" smtp                 \
  "\",\"smtp_port\":465,\"smtp_security\":\"tls\"}"
#define ICLOUD                                                                                                        \
  "ok:{\"imap_host\":\"imap.mail.me.com\",\"imap_port\":993,\"imap_security\":\"tls\",\"smtp_host\":"                 \
  "\"smtp.mail.me.com\",\"smtp_port\":587,\"smtp_security\":\"starttls\"}"
#define PROTON                                                                                                        \
  "ok:{\"imap_host\":\"127.0.0.1\",\"imap_port\":1143,\"imap_security\":\"starttls\",\"smtp_host\":\"127.0.0.1\","    \
  "\"smtp_port\":1025,\"smtp_security\":\"starttls\"}"

INSTANTIATE_TEST_SUITE_P(
    Table, GuessServers,
    ::testing::Values(
        GuessCase{"gmail", R"({"email":"jana@gmail.com"})", TLS_TLS("imap.gmail.com", "smtp.gmail.com")},
        GuessCase{"googlemail", R"({"email":"jana@googlemail.com"})", TLS_TLS("imap.gmail.com", "smtp.gmail.com")},
        GuessCase{"gmail_capitals", R"({"email":"Jana@GMail.COM"})", TLS_TLS("imap.gmail.com", "smtp.gmail.com")},
        GuessCase{"icloud", R"({"email":"jana@icloud.com"})", ICLOUD},
        GuessCase{"me", R"({"email":"jana@me.com"})", ICLOUD},
        GuessCase{"fastmail", R"({"email":"jana@fastmail.com"})", TLS_TLS("imap.fastmail.com", "smtp.fastmail.com")},
        GuessCase{"zoho", R"({"email":"jana@zoho.com"})", TLS_TLS("imap.zoho.com", "smtp.zoho.com")},
        GuessCase{"websupport", R"({"email":"jana@websupport.sk"})",
                  TLS_TLS("imap.websupport.sk", "smtp.websupport.sk")},
        GuessCase{"proton", R"({"email":"jana@proton.me"})", PROTON},
        GuessCase{"proton_capitals", R"({"email":"jana@Proton.ME"})", PROTON},
        GuessCase{"default", R"({"email":"jana@firma.sk"})", TLS_TLS("imap.firma.sk", "smtp.firma.sk")},
        GuessCase{"default_lowercased", R"({"email":"jana@FIRMA.Sk"})", TLS_TLS("imap.firma.sk", "smtp.firma.sk")},
        GuessCase{"unicode_lowercased", R"({"email":"jana@ŽELEZNICE.SK"})",
                  TLS_TLS("imap.železnice.sk", "smtp.železnice.sk")},
        GuessCase{"last_at_counts", R"({"email":"a@gmail.com@firma.sk"})", TLS_TLS("imap.firma.sk", "smtp.firma.sk")},
        GuessCase{"no_trimming", R"({"email":"jana@gmail.com "})", TLS_TLS("imap.gmail.com ", "smtp.gmail.com ")},
        GuessCase{"ends_in_at", R"({"email":"jana@"})", TLS_TLS("imap.", "smtp.")},
        GuessCase{"no_at", R"({"email":"jana.gmail.com"})", "neplatný e-mail"},
        GuessCase{"nul_after_domain", R"({"email":"a@gmail.com\u0000.evil.sk"})", "neplatný e-mail"},
        GuessCase{"nul_in_local_part", R"({"email":"a\u0000b@firma.sk"})", "neplatný e-mail"},
        GuessCase{"empty", R"({"email":""})", "neplatný e-mail"},
        GuessCase{"missing", R"({})",
                  "invalid args `email` for command `guess_servers`: command guess_servers missing required key email"},
        GuessCase{"not_text", R"({"email":5})",
                  "invalid args `email` for command `guess_servers`: invalid type: integer `5`, expected a string"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
