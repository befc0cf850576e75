// Self-test mode of the real window (test builds only): the test suite names a script that
// the shell injects into the app origin; the script reports each check through the message
// handler "pelinarSelftest" and the shell prints "selftest: ok NAME" / "selftest: FAIL NAME: …",
// saves a snapshot of the page, prints "selftest: N passed, M failed" and ends with status 0
// only when nothing failed. The script may also ask for named snapshots at a given window size
// ({kind: "snapshot", name, width, height}); the answer comes once the PNG is written. It may
// move the real pointer to a point of the page ({kind: "pointer", x, y}: a warp the X server
// reports as motion) and ask whether the web view now holds a tooltip ({kind: "tooltip"} answers
// {"shown": bool}).
//   PELINAR_SELFTEST_SCRIPT   path of the script
//   PELINAR_SELFTEST_SHOT     where the final PNG snapshot goes (optional)
//   PELINAR_SELFTEST_SHOTS    the folder of the named snapshots (optional)
//   PELINAR_SELFTEST_AT_START "1": the script runs before the page's own scripts, not after
#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <string>

namespace pelinar::shell {

class SelfTest {
 public:
  // Null unless this is a test build and PELINAR_SELFTEST_SCRIPT is set.
  static std::unique_ptr<SelfTest> from_environment();
  void install(WebKitUserContentManager* content, const char* const* allow);
  void attach(WebKitWebView* view, std::function<void(int)> quit);
  void navigation_refused(const std::string& uri);

 private:
  // The page's promise for one message: answered once, with JSON (null when dropped unsent).
  class Reply {
   public:
    Reply(JSCContext* js, WebKitScriptMessageReply* reply);
    Reply(Reply&& o) noexcept;
    Reply& operator=(Reply&&) = delete;
    ~Reply();
    void send(const std::string& json_text);

   private:
    JSCContext* js_;
    WebKitScriptMessageReply* reply_;
  };

  void message(const std::string& text, Reply reply);
  void snapshot(const std::string& name, int width, int height, Reply reply);
  void finish();

  std::string script_;
  std::string shot_;
  std::string shots_dir_;
  bool at_start_ = false;
  WebKitWebView* view_ = nullptr;
  std::function<void(int)> quit_;
  int passed_ = 0, failed_ = 0;
  bool done_ = false;
};

}  // namespace pelinar::shell
