// The permission check of the page's shell commands, with its exact texts, and the opener's
// scope (URLs, and paths under Downloads after realpath).
#include <gtest/gtest.h>
#include <gio/gio.h>
#include <glib.h>
#include <unistd.h>

#include <fstream>

#include "pelinar/shell/acl.hpp"
#include "pelinar/shell/opener.hpp"
#include "test_support.hpp"

using namespace pelinar::shell;

namespace {

// The one call site that the table expects to be accepted: window label "main" with the second
// member true. Both halves must hold, since the rows with another label or with false expect a
// refusal for commands that are "ok" here.
const CallSite kMain{"main", true};

struct AclCase {
  const char* name;
  CallSite site;
  const char* answer;  // "ok" or the refusal text
};

class AclTable : public ::testing::TestWithParam<AclCase> {};

// Success is folded into the string "ok", so one comparison covers both outcomes and a refusal is
// checked letter by letter. The Acl is built anew for each row from the same four plug-in names.
TEST_P(AclTable, Answer) {
  const auto& c = GetParam();
  Acl acl = Acl::program({"opener", "process", "notification", "updater"});
  auto r = acl.check(c.name, c.site);
  EXPECT_EQ(r ? std::string("ok") : r.error(), c.answer) << c.name;
}

// The rows keep three refusals apart. A known command without a grant is "not allowed by ACL", an
// unknown command of a known plug-in is "Command ... not found", and an unknown plug-in is "plugin
// ... not found". Names are case-sensitive, so "Window" counts as an unknown plug-in, and a name
// without "|" is reported whole as an unknown command. The window, webview, event and app plug-ins
// are known although the list given to program() does not name them.
INSTANTIATE_TEST_SUITE_P(
    Table, AclTable,
    ::testing::Values(
        AclCase{"plugin:window|set_badge_count", kMain, "ok"}, AclCase{"plugin:window|start_dragging", kMain, "ok"},
        AclCase{"plugin:window|internal_toggle_maximize", kMain, "ok"}, AclCase{"plugin:window|set_title", kMain, "ok"},
        AclCase{"plugin:window|internal_refresh_tooltip", kMain, "ok"},
        AclCase{"plugin:window|set_size", kMain, "Command plugin:window|set_size not allowed by ACL"},
        AclCase{"plugin:window|create", kMain, "Command plugin:window|create not allowed by ACL"},
        AclCase{"plugin:webview|create_webview", kMain, "Command plugin:webview|create_webview not allowed by ACL"},
        AclCase{"plugin:window|nic", kMain, "Command plugin:window|nic not found"},
        AclCase{"plugin:nic|nic", kMain, "plugin nic not found"},
        AclCase{"plugin:opener|open_url", kMain, "ok"}, AclCase{"plugin:process|restart", kMain, "ok"},
        AclCase{"plugin:notification|notify", kMain, "ok"}, AclCase{"plugin:updater|download_and_install", kMain, "ok"},
        AclCase{"plugin:event|listen", kMain, "ok"}, AclCase{"plugin:app|version", kMain, "ok"},
        AclCase{"plugin:app|app_hide", kMain, "Command plugin:app|app_hide not allowed by ACL"},
        // Window "main" and the app origin only.
        AclCase{"plugin:window|set_badge_count", CallSite{"druhe", true},
                "Command plugin:window|set_badge_count not allowed by ACL"},
        AclCase{"plugin:opener|open_url", CallSite{"main", false}, "Command plugin:opener|open_url not allowed by ACL"},
        AclCase{"plugin:Window|title", kMain, "plugin Window not found"},
        AclCase{"plugin:window", kMain, "Command plugin:window not found"}));

TEST(Acl, GrantsAndInstalledPlugins) {
  // Counted with no plug-in named, so the number is that of the grants that do not depend on the
  // list. Adding or removing such a grant means changing it here.
  EXPECT_EQ(Acl::program({}).granted_count(), 122u);
  // With "updater" left out of the list, its commands fail as an unknown plug-in, not as a missing
  // grant, even from the accepted call site.
  Acl sandboxed = Acl::program({"opener", "process", "notification"});
  EXPECT_EQ(sandboxed.check("plugin:updater|check", kMain).error(), "plugin updater not found");
  // Own commands are checked without an Acl object, by the same two conditions: the label "main"
  // and the flag set to true.
  EXPECT_TRUE(Acl::own_command_allowed(kMain));
  EXPECT_FALSE(Acl::own_command_allowed(CallSite{"main", false}));
  EXPECT_FALSE(Acl::own_command_allowed(CallSite{"ine", true}));
}

TEST(Acl, OpenerScopes) {
  Acl acl = Acl::program({"opener"});
  // A successful check hands back the scope for the command's arguments. For open_url it holds no
  // path patterns. For the two path commands "$DOWNLOAD" is still unexpanded, and the real folder
  // is only given later, to check_open_path.
  EXPECT_EQ(acl.check("plugin:opener|open_url", kMain)->paths.size(), 0u);
  EXPECT_EQ(acl.check("plugin:opener|open_path", kMain)->paths, std::vector<std::string>{"$DOWNLOAD/**"});
  EXPECT_EQ(acl.check("plugin:opener|reveal_item_in_dir", kMain)->paths, std::vector<std::string>{"$DOWNLOAD/**"});
}

TEST(OpenerScope, Urls) {
  // The scope is kept as a value of its own, because the Acl and the check result are temporaries
  // that end with this statement.
  Scope s = *Acl::program({"opener"}).check("plugin:opener|open_url", kMain);
  const std::pair<const char*, bool> cases[] = {
      {"https://example.test/a?b#c", true}, {"http://example.test", true}, {"mailto:a@b", true}, {"tel:+421900", true},
      {"file:///etc/passwd", false},        {"javascript:alert(1)", false}, {"HTTPS://example.test", false},
      {"ftp://example.test", false},        {"data:text/html,x", false},    {"", false},
  };
  for (auto [url, ok] : cases) {
    auto r = check_open_url(url, std::nullopt, s);
    EXPECT_EQ(r.has_value(), ok) << url;
    if (!ok) {
      // The refusal repeats the URL exactly as given, so for the empty one the text ends in the
      // space after "url".
      EXPECT_EQ(r.error(), std::string("Not allowed to open url ") + url);
    }
  }
  // Naming a program to open with is refused even for a URL that passes without one, and the text
  // then names that program as well.
  EXPECT_EQ(check_open_url("https://example.test", std::string("firefox"), s).error(),
            "Not allowed to open url https://example.test with firefox");
}

// GIO's own failure, met for real with no application registered anywhere: a file of any type and
// a link are said in Slovak first; other failures keep GIO's text.
TEST(OpenerLaunch, NoApplicationIsSaidInSlovak) {
  // The XDG variables below point to folders that are never created, which hides the applications
  // installed on the machine from GIO. They are set before the launch calls because GLib keeps the
  // directories it has once read. They are not restored, so later tests in the same process
  // inherit them.
  pelinar::test::TempDir tmp;
  ::setenv("XDG_DATA_HOME", (tmp.path() / "data").c_str(), 1);
  ::setenv("XDG_DATA_DIRS", (tmp.path() / "dirs").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (tmp.path() / "config").c_str(), 1);
  ::setenv("XDG_CONFIG_DIRS", (tmp.path() / "config-dirs").c_str(), 1);
  // The temporary stream closes at the end of the statement, so the content is on disk before GIO
  // looks at the file.
  std::ofstream(tmp.path() / "zmluva.pdf") << "%PDF-1.4";
  // GLib allocates this string. The cases copy it into std::string members, which is why it can be
  // freed before the loop runs.
  char* uri = g_filename_to_uri((tmp.path() / "zmluva.pdf").c_str(), nullptr, nullptr);
  struct Case {
    // "what" is the command name, and it picks the sentence: open_path and reveal_item_in_dir
    // speak of a file type, open_url of a link.
    std::string what, uri, said;
  } cases[] = {
      {"open_path", uri, "žiadna aplikácia v počítači nevie otvoriť tento typ súboru (No application is registered as handling this file)"},
      {"reveal_item_in_dir", uri, "žiadna aplikácia v počítači nevie otvoriť tento typ súboru (No application is registered as handling this file)"},
      {"open_url", "https://example.test/", "žiadna aplikácia v počítači nevie otvoriť tento odkaz (Operation not supported)"},
  };
  g_free(uri);
  for (const auto& c : cases) {
    GError* err = nullptr;
    // An ASSERT, because err is only filled in by a failed launch and the next line needs it.
    ASSERT_FALSE(g_app_info_launch_default_for_uri(c.uri.c_str(), nullptr, &err)) << c.uri;
    EXPECT_EQ(launch_failure_text(c.what, err), c.said) << c.what;
    g_clear_error(&err);
  }
  // Built by hand with a different code, to show that such an error passes through without a
  // Slovak sentence or brackets.
  GError* other = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED, "Permission denied");
  EXPECT_EQ(launch_failure_text("open_path", other), "Permission denied");
  g_error_free(other);
}

TEST(OpenerScope, PathsUnderDownloadsOnly) {
  // The allowed folder sits beside a file that must stay out of reach, and holds two links that
  // lead out of it.
  pelinar::test::TempDir tmp;
  auto home = tmp.path();
  auto dl = home / "Stiahnuté";
  std::filesystem::create_directories(dl / "sub" / "deeper");
  // The nested folders must exist before this, as a stream does not create them. The secret file
  // must exist before the rows are checked, so that the links resolve and are refused for where
  // they lead, not for being broken.
  for (auto p : {dl / "a.pdf", dl / "sub" / "deeper" / "b.txt", home / "secret.txt"}) std::ofstream(p) << "x";
  std::filesystem::create_symlink(home / "secret.txt", dl / "link.txt");
  std::filesystem::create_directory_symlink(home, dl / "home-link");
  Scope s = *Acl::program({"opener"}).check("plugin:opener|open_path", kMain);

  struct Case {
    std::string path;
    std::optional<std::string> with;
    bool ok;
  };
  // The pattern reaches any depth below the folder but not the folder itself. The ".." row
  // resolves from Stiahnuté/sub/../../secret.txt to secret.txt beside Stiahnuté, so it fails
  // although its text starts with the allowed folder. A missing file is refused even though its
  // name would fit.
  const Case cases[] = {
      {(dl / "a.pdf").string(), std::nullopt, true},
      {(dl / "sub" / "deeper" / "b.txt").string(), std::nullopt, true},
      {(dl / "sub" / ".." / ".." / "secret.txt").string(), std::nullopt, false},  // ".." escape
      {(dl / "link.txt").string(), std::nullopt, false},                          // symlink escape
      {(dl / "home-link" / "secret.txt").string(), std::nullopt, false},          // directory symlink escape
      {(home / "secret.txt").string(), std::nullopt, false},
      {dl.string(), std::nullopt, false},                                          // the folder itself
      {(dl / "missing.pdf").string(), std::nullopt, false},
      {(dl / "a.pdf").string(), std::string("/usr/bin/evince"), false},            // a program to open with
      {"", std::nullopt, false},
  };
  for (const auto& c : cases) {
    auto r = check_open_path(c.path, c.with, s, dl);
    EXPECT_EQ(r.has_value(), c.ok) << c.path;
    if (!c.ok) {
      // The text quotes the path as it was passed in, not the resolved one, so a refused link does
      // not reveal its target.
      EXPECT_EQ(r.error(), "Not allowed to open path " + c.path + (c.with ? " with " + *c.with : "")) << c.path;
    }
  }
  // A file: URL of an allowed file (percent-encoded) is accepted.
  char* uri = g_filename_to_uri((dl / "a.pdf").c_str(), nullptr, nullptr);
  // The folder name holds a non-ASCII letter, so this URI carries percent escapes that must be
  // decoded before the path is compared.
  EXPECT_TRUE(check_open_path(uri, std::nullopt, s, dl).has_value()) << uri;
  g_free(uri);
  // Downloads reached through a symlink still counts.
  std::filesystem::create_directory_symlink(dl, home / "dl-link");
  // Here the folder itself is given as a link. The file resolves to Stiahnuté/a.pdf, which can
  // only match if the folder is resolved in the same way.
  EXPECT_TRUE(check_open_path((home / "dl-link" / "a.pdf").string(), std::nullopt, s, home / "dl-link").has_value());
}

TEST(Globs, Patterns) {
  // In paths "**" crosses slashes but needs something after "/d/", so "/d" alone fails, and
  // "/dx/a" shows that the slash itself must match. A single "*" stops at the next slash in a
  // path, while in a URL pattern it runs across them.
  EXPECT_TRUE(path_pattern_matches("/d/**", "/d/a"));
  EXPECT_TRUE(path_pattern_matches("/d/**", "/d/a/b/c"));
  EXPECT_FALSE(path_pattern_matches("/d/**", "/d"));
  EXPECT_FALSE(path_pattern_matches("/d/**", "/dx/a"));
  EXPECT_TRUE(path_pattern_matches("/d/*", "/d/a"));
  EXPECT_FALSE(path_pattern_matches("/d/*", "/d/a/b"));
  EXPECT_TRUE(url_pattern_matches("https://*", "https://a/b/c"));
  EXPECT_FALSE(url_pattern_matches("https://*", "http://a"));
}

}  // namespace
