// Self-test mode of the real window (test builds only): the test suite names a script that
// the shell injects into the app origin; the script reports each check through the message
// handler "pelinarSelftest" and the shell prints "selftest: ok NAME" / "selftest: FAIL NAME: …",
// saves a snapshot of the page, prints "selftest: N passed, M failed" and ends with status 0
// only when nothing failed.
//   PELINAR_SELFTEST_SCRIPT   path of the script
//   PELINAR_SELFTEST_SHOT     where the PNG snapshot goes (optional)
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
  void message(const std::string& text);
  void finish();

  std::string script_;
  std::string shot_;
  WebKitWebView* view_ = nullptr;
  std::function<void(int)> quit_;
  int passed_ = 0, failed_ = 0;
  bool done_ = false;
};

}  // namespace pelinar::shell
