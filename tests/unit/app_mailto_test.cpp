// The mailto queue, the run event that fills it, and the shell's small commands around it.
#include <gtest/gtest.h>

#include <future>

#include "pelinar/app/commands.hpp"
#include "pelinar/app/predvoleny_mail.hpp"

using namespace pelinar;
using app::Answer;

namespace {

// url is a std::string and not a char pointer because one row contains a zero byte in the middle.
struct AcceptCase {
  std::string url;
  bool accepted;
};

class MailtoAccept : public ::testing::TestWithParam<AcceptCase> {};

// Prints only the first 40 characters on failure, since two rows are about 256 KB long.
TEST_P(MailtoAccept, Rule) { EXPECT_EQ(app::mailto_url_accepted(GetParam().url), GetParam().accepted) << GetParam().url.substr(0, 40); }

// The prefix must stand at the very start, in any ASCII case, and nothing needs to follow it. The
// row with a zero byte passes its length, 10, because the literal would otherwise end after the
// "a". The limit covers the whole link: 7 characters of "mailto:" and 262137 letters make 262144
// and pass, one more is refused.
INSTANTIATE_TEST_SUITE_P(
    Table, MailtoAccept,
    ::testing::Values(AcceptCase{"mailto:", true}, AcceptCase{"mailto:a@b", true}, AcceptCase{"MAILTO:A@B", true},
                      AcceptCase{"MaIlTo:x", true}, AcceptCase{"mailto", false}, AcceptCase{"", false},
                      AcceptCase{"https://example.test/", false}, AcceptCase{" mailto:a@b", false},
                      AcceptCase{"mailtx:a@b", false}, AcceptCase{std::string("mailto:a\0b", 10), false},
                      AcceptCase{"mailto:" + std::string(262'144 - 7, 'a'), true},
                      AcceptCase{"mailto:" + std::string(262'145 - 7, 'a'), false},
                      // Non-ASCII letters are not case-folded.
                      AcceptCase{"mailtö:a", false}));

// Stands in for the shell's window and notes what open_urls asks of it. The callbacks hold `this`,
// so a Recorder must stay in place and outlive the call it was passed to.
struct Recorder {
  int events = 0;
  std::vector<std::string> steps;
  app::MailtoTarget target() {
    return {[this] { ++events; }, [this] { steps.push_back("forward"); }};
  }
};

// The upper end is exclusive: numbered(5, 25) gives u5 to u24, twenty links.
std::vector<std::string> numbered(int from, int to) {
  std::vector<std::string> v;
  for (int i = from; i < to; ++i) v.push_back("mailto:u" + std::to_string(i) + "@x");
  return v;
}

TEST(MailtoQueue, KeepsTheNewestTwenty) {
  app::ManagedState managed;
  auto queue = std::make_shared<app::MailtoFronta>();
  managed.manage(queue);
  Recorder r;

  // 25 links come in one request and the five oldest, u0 to u4, fall out.
  app::open_urls(managed, numbered(0, 25), r.target());
  EXPECT_EQ(queue->take(), numbered(5, 25));

  // The limit holds across requests: 18 waiting links and 5 new ones make 23, so u0 to u2 are
  // dropped and u3 to u22 remain in order.
  app::open_urls(managed, numbered(0, 18), r.target());
  app::open_urls(managed, numbered(18, 23), r.target());
  EXPECT_EQ(queue->take(), numbered(3, 23));
  // take() empties the queue, so a link is handed out once.
  EXPECT_TRUE(queue->take().empty());
  EXPECT_EQ(r.events, 3);  // once per request, however many links it carried
}

TEST(MailtoQueue, OnlyAcceptedLinksAreQueuedUnchanged) {
  app::ManagedState managed;
  auto queue = std::make_shared<app::MailtoFronta>();
  managed.manage(queue);
  Recorder r;
  app::open_urls(managed, {"https://example.test/", "MAILTO:Jana@Example.test", "tel:123"}, r.target());
  // The accepted link keeps its original capitals; checking the prefix regardless of case does not
  // rewrite it.
  EXPECT_EQ(queue->take(), std::vector<std::string>{"MAILTO:Jana@Example.test"});
  EXPECT_EQ(r.events, 1);
  EXPECT_EQ(r.steps, std::vector<std::string>{"forward"});
}

TEST(MailtoQueue, NothingAcceptedChangesNothing) {
  app::ManagedState managed;
  managed.manage(std::make_shared<app::MailtoFronta>());
  Recorder r;
  // Neither a refused link nor an empty request may send an event or bring the window forward.
  app::open_urls(managed, {"https://example.test/"}, r.target());
  app::open_urls(managed, {}, r.target());
  EXPECT_EQ(r.events, 0);
  EXPECT_TRUE(r.steps.empty());
}

TEST(MailtoQueue, WithoutTheQueueTheEventStillGoesOut) {
  // No MailtoFronta is managed here, so the link has nowhere to wait, yet both callbacks still run
  // once.
  app::ManagedState managed;
  Recorder r;
  app::open_urls(managed, {"mailto:a@b"}, r.target());
  EXPECT_EQ(r.events, 1);
  EXPECT_EQ(r.steps.size(), 1u);
}

// ---------------------------------------------------------------- commands through the dispatcher
class FakeWindow : public app::CallingWindow {
 public:
  std::string label() const override { return "main"; }
  std::expected<void, std::string> evaluate_script(const std::string& s) override {
    // Noted before the failure check, so a script that fails is still listed among the steps.
    steps.push_back("eval:" + s);
    if (fail) return std::unexpected("webview not found");
    return {};
  }
  void clear_browsing_data() override { steps.push_back("clear"); }
  // One list for both methods, so that a test can check their order as well as their content.
  std::vector<std::string> steps;
  bool fail = false;
};

class ShellCommands : public ::testing::Test {
 protected:
  ShellCommands() { app::register_commands(dispatcher); }
  // Differs from a plain call by the window it passes on, for commands that act on their caller.
  // The default is a call without a window.
  Answer call(const std::string& name, std::shared_ptr<app::CallingWindow> window = nullptr) {
    std::promise<Answer> p;
    auto f = p.get_future();
    app::Call c{name, core::json::Value::object(), [&p](Answer a) { p.set_value(std::move(a)); }, std::move(window)};
    if (!dispatcher.invoke_handler(std::move(c))) return std::unexpected("Command " + name + " not found");
    return f.get();
  }
  app::ManagedState managed;
  app::BlockingPool pool;
  app::Dispatcher dispatcher{managed, pool};
};

TEST_F(ShellCommands, MailtoCakajuceTakesTheQueueOnce) {
  EXPECT_EQ(call("mailto_cakajuce").error(),
            "state not managed for field `f` on command `mailto_cakajuce`. You must call `.manage()` before using this command");
  auto queue = std::make_shared<app::MailtoFronta>();
  managed.manage(queue);
  EXPECT_EQ(*call("mailto_cakajuce"), "[]");
  // Fills the queue directly, without open_urls. The quotes in the second link must come back
  // escaped in the JSON answer.
  queue->push({"mailto:a@b", "mailto:\"x\"@c"});
  EXPECT_EQ(*call("mailto_cakajuce"), R"(["mailto:a@b","mailto:\"x\"@c"])");
  EXPECT_EQ(*call("mailto_cakajuce"), "[]");
}

TEST_F(ShellCommands, DefaultMailAppAnswersAreFixed) {
  // The second round shows that the refused attempt to set the default app changed nothing in the
  // state answer.
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(*call("predvoleny_mail_stav"),
              R"({"podporovane":false,"je_pelinar":false,"aplikacia":"","cesta":"","tato_cesta":""})");
    EXPECT_EQ(call("predvoleny_mail_nastav").error(), "Nastavenie predvoleného e-mailu z appky je zatiaľ len na Macu.");
  }
}

TEST_F(ShellCommands, ReloadFreshClearsThenReloadsTheCaller) {
  EXPECT_EQ(call("reload_fresh").error(), "current webview is not a WebviewWindow");
  auto w = std::make_shared<FakeWindow>();
  EXPECT_EQ(*call("reload_fresh", w), "null");
  // Clearing has to come before the reload, so that the page is loaded again without the old data.
  // The script waits 50 ms and puts the current time into the address, so each reload asks for a
  // new one.
  EXPECT_EQ(w->steps, (std::vector<std::string>{
                          "clear", "eval:setTimeout(() => location.replace(location.pathname + '?v=' + Date.now()), 50)"}));
  // If the script cannot be run, the window's error becomes the answer instead of null.
  w->fail = true;
  EXPECT_EQ(call("reload_fresh", w).error(), "webview not found");
}

}  // namespace
