// Opening the store: schema from nothing, upgrade of an older file, start-up failures, the data
// directory, file modes, and the start-up trim of the body cache.
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>

#include "pelinar/app/app_state.hpp"
#include "pelinar/app/setup.hpp"
#include "store_test_util.hpp"

using namespace pelinar;
using test::StoreTest;
using test::TempDir;

namespace {

// Runs SQL on a file with SQLite directly, the way an older version of the program left it.
void raw_exec(const std::filesystem::path& file, const std::string& sql) {
  // SQLite creates a missing database file but not its directories.
  std::filesystem::create_directories(file.parent_path());
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
  char* err = nullptr;
  int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err);
  // The message is copied before sqlite3_free releases it. The pointer stays null when the SQL
  // succeeds, and a std::string must not be built from null.
  std::string msg = err ? err : "";
  sqlite3_free(err);
  // Closed before the result is checked, so a failing statement does not leave the file open for
  // the store that comes next.
  sqlite3_close(db);
  ASSERT_EQ(rc, SQLITE_OK) << msg;
}

// Describes a table as one line to compare: columns in table order, separated by spaces, each as
// its name, then "=" and the default if it has one, then "#" and its place in the primary key. A
// column source with default 'zorvelo' that comes first in the key gives "source='zorvelo'#1".
std::string columns(core::Store& s, const std::string& table) {
  auto r = s.with([&](core::sql::Connection& c) {
    return c.query("SELECT name, dflt_value, pk FROM pragma_table_info('" + table + "')",
                   [](const core::sql::Row& row) -> core::Result<std::string> {
                     auto name = row.text(0);
                     if (!name) return name;
                     auto dflt = row.opt_text(1);
                     std::string out = *name;
                     if (dflt && *dflt) out += "=" + **dflt;
                     // SQLite gives pk as 0 for columns outside the key and counts from 1 inside
                     // it, so a zero adds nothing.
                     if (*row.i64(2)) out += "#" + std::to_string(*row.i64(2));
                     return out;
                   });
  });
  EXPECT_TRUE(r.has_value());
  std::string out;
  for (const auto& c : *r) out += (out.empty() ? "" : " ") + c;
  return out;
}

// Gives the permission bits with set-id and sticky bits but without the file type, so a directory
// compares equal to plain 0700.
mode_t mode_of(const std::filesystem::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

// Sets an environment variable for the scope (nullptr unsets it).
class EnvVar {
 public:
  // The old value is copied, because the pointer from getenv may not outlive the change made next.
  // The name is kept as a bare pointer and must outlive the object; string literals do.
  EnvVar(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    value ? ::setenv(name, value, 1) : ::unsetenv(name);
  }
  // An empty optional means the variable was not set at all, so it is unset again rather than left
  // as an empty string.
  ~EnvVar() { old_ ? ::setenv(name_, old_->c_str(), 1) : ::unsetenv(name_); }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

}  // namespace

TEST_F(StoreTest, FreshFileHasTheWholeSchema) {
  // The inner query sorts the names, so the joined text does not depend on the order in which the
  // schema creates its tables. SQLite's own sqlite_ tables are left out.
  EXPECT_EQ(scalar("SELECT group_concat(name, ',') FROM (SELECT name FROM sqlite_schema WHERE type='table' "
                   "AND name NOT LIKE 'sqlite_%' ORDER BY name)"),
            "accounts,bodies,contacts,folder_uidvalidity,messages,outbox,profile,"
            // the search index: its two FTS5 tables with their own tables, the keys and the state,
            // and the vocabulary with its FTS5 table and its state
            "search_grams,search_grams_config,search_grams_data,search_grams_idx,search_keys,search_state,"
            "search_text,search_text_config,search_text_data,search_text_idx,search_vocabulary,"
            "search_vocabulary_state,search_vocabulary_text,search_vocabulary_text_config,search_vocabulary_text_data,"
            "search_vocabulary_text_idx");
  EXPECT_EQ(scalar("SELECT group_concat(name, ',') FROM (SELECT name FROM sqlite_schema WHERE type='index' "
                   "AND name NOT LIKE 'sqlite_%' ORDER BY name)"),
            "idx_contacts_email,idx_messages_date,idx_messages_newest");
  EXPECT_EQ(scalar("SELECT group_concat(name, ',') FROM (SELECT name FROM sqlite_schema WHERE type='trigger' ORDER BY name)"),
            "search_bodies_delete,search_bodies_insert,search_bodies_update,search_messages_delete,"
            "search_messages_insert,search_messages_switches,search_messages_update,search_vocabulary_insert");
  // A fresh store has nothing to index, so its index counts as complete from the start.
  EXPECT_EQ(scalar("SELECT complete FROM search_state"), "1");
  // The expected texts are in the form columns() builds; a new column, a changed default or
  // another key order must be written here as well.
  EXPECT_EQ(columns(*store, "accounts"),
            "id#1 name email imap_host imap_port imap_security smtp_host smtp_port smtp_security username "
            "color='#C4362C' created_at=datetime('now') auth='heslo'");
  EXPECT_EQ(columns(*store, "messages"),
            "account_id#1 folder#2 uid#3 subject='' from_name='' from_email='' date='' seen=0 flagged=0 snippet='' "
            "size=0 has_attachments=0 message_id='' thread_id=''");
  EXPECT_EQ(columns(*store, "bodies"),
            "account_id#1 folder#2 uid#3 html text att_names='' fetched_at=datetime('now')");
  EXPECT_EQ(scalar("PRAGMA journal_mode"), "wal");
  // SQLite keeps WAL mode in the file, but foreign key enforcement belongs to a connection, so
  // this holds only if opening the store switches it on.
  EXPECT_EQ(scalar("PRAGMA foreign_keys"), "1");
  // bezdia is an SQL function the store has to register on its connection; it lowers the case and
  // strips the accents.
  EXPECT_EQ(scalar("SELECT bezdia('Žltá Ďateľ')"), "zlta datel");
}

TEST_F(StoreTest, DirectoryAndFilesArePrivate) {
  exec("INSERT INTO profile (id, json) VALUES (1, '{}')");  // makes SQLite open its log
  EXPECT_EQ(mode_of(dir.path() / "data"), 0700u);
  EXPECT_EQ(mode_of(dir.path() / "data" / "pelinar.sqlite"), 0600u);
  // In WAL mode recent rows stand in this side file before they reach the database, so its mode
  // matters as much as that of the main file.
  EXPECT_EQ(mode_of(dir.path() / "data" / "pelinar.sqlite-wal"), 0600u);
  EXPECT_EQ(mode_of(dir.path() / "data" / "pelinar.sqlite-shm"), 0600u);
}

// A data directory left wider by an earlier run or by hand is narrowed on every open; the
// directories above it are not the program's and keep their modes.
TEST(StoreOpen, ExistingDataDirectoryIsNarrowedTo0700) {
  for (mode_t before : {0777u, 0755u, 0750u, 0711u, 0700u}) {
    TempDir dir;
    auto data = dir.path() / "share" / "data";
    std::filesystem::create_directories(data);
    // chmod sets the exact mode, while the mode create_directories gives depends on the umask of
    // whoever runs the tests.
    ASSERT_EQ(::chmod((dir.path() / "share").c_str(), 0755), 0);
    ASSERT_EQ(::chmod(data.c_str(), before), 0);
    ASSERT_TRUE(core::store_open(data / "pelinar.sqlite").has_value());
    EXPECT_EQ(mode_of(data), 0700u) << std::oct << before;
    EXPECT_EQ(mode_of(dir.path() / "share"), 0755u) << std::oct << before;
    EXPECT_EQ(mode_of(data / "pelinar.sqlite"), 0600u) << std::oct << before;
  }
}

// Builds a file with the older tables, then opens it twice. The first start must add what is
// missing and keep the rows; the second must find nothing left to change.
TEST(StoreOpen, OlderFileIsUpgradedAndKeepsItsRows) {
  TempDir dir;
  auto file = dir.path() / "pelinar.sqlite";
  // Compared with the schema of a fresh file, accounts lacks auth, messages lacks message_id and
  // thread_id, bodies lacks att_names, and contacts lacks companies and is keyed by id alone.
  raw_exec(file, R"sql(
    CREATE TABLE accounts (id TEXT PRIMARY KEY, name TEXT NOT NULL, email TEXT NOT NULL, imap_host TEXT NOT NULL,
      imap_port INTEGER NOT NULL, imap_security TEXT NOT NULL, smtp_host TEXT NOT NULL, smtp_port INTEGER NOT NULL,
      smtp_security TEXT NOT NULL, username TEXT NOT NULL, color TEXT NOT NULL DEFAULT '#C4362C',
      created_at TEXT NOT NULL DEFAULT (datetime('now')));
    CREATE TABLE messages (account_id TEXT NOT NULL, folder TEXT NOT NULL, uid INTEGER NOT NULL,
      subject TEXT NOT NULL DEFAULT '', from_name TEXT NOT NULL DEFAULT '', from_email TEXT NOT NULL DEFAULT '',
      date TEXT NOT NULL DEFAULT '', seen INTEGER NOT NULL DEFAULT 0, flagged INTEGER NOT NULL DEFAULT 0,
      snippet TEXT NOT NULL DEFAULT '', size INTEGER NOT NULL DEFAULT 0, has_attachments INTEGER NOT NULL DEFAULT 0,
      PRIMARY KEY (account_id, folder, uid));
    CREATE TABLE bodies (account_id TEXT NOT NULL, folder TEXT NOT NULL, uid INTEGER NOT NULL, html TEXT, text TEXT,
      fetched_at TEXT NOT NULL DEFAULT (datetime('now')), PRIMARY KEY (account_id, folder, uid));
    CREATE TABLE contacts (id TEXT PRIMARY KEY, source TEXT NOT NULL DEFAULT 'zorvelo', name TEXT NOT NULL DEFAULT '',
      email TEXT NOT NULL DEFAULT '', phone TEXT NOT NULL DEFAULT '', company TEXT NOT NULL DEFAULT '',
      position TEXT NOT NULL DEFAULT '', updated_at TEXT NOT NULL DEFAULT (datetime('now')));
    INSERT INTO accounts (id,name,email,imap_host,imap_port,imap_security,smtp_host,smtp_port,smtp_security,username)
      VALUES ('a1','Pošta','p@example.test','imap.example.test',993,'tls','smtp.example.test',465,'tls','p');
    INSERT INTO messages (account_id,folder,uid,subject,date) VALUES ('a1','INBOX',7,'Stará','2024-05-01T08:00:00+00:00');
    INSERT INTO bodies (account_id,folder,uid,html,text) VALUES ('a1','INBOX',7,NULL,'telo');
    INSERT INTO contacts (id,source,name,email) VALUES ('k1','dav:x','Eva','eva@example.test');
  )sql");

  std::string schema_after_first;
  // The store handle lives inside the loop body, so it is gone before the second pass opens the
  // file again.
  for (int start = 0; start < 2; ++start) {
    auto s = core::store_open(file);
    ASSERT_TRUE(s.has_value()) << s.error().debug();
    auto& store = **s;
    // Takes the text after the last space, that is the last column. ALTER TABLE ADD COLUMN appends
    // at the end, so auth must stand there.
    EXPECT_EQ(columns(store, "accounts").substr(columns(store, "accounts").rfind(' ') + 1), "auth='heslo'");
    auto accounts = store.with([](core::sql::Connection& c) {
      return c.query_row("SELECT auth FROM accounts WHERE id='a1'", [](const core::sql::Row& r) { return r.text(0); });
    });
    // A failed query turns into "?" and fails the comparison instead of being read as a value.
    EXPECT_EQ(accounts.value_or("?"), "heslo");
    auto rows = core::messages_list(store, "a1", "INBOX", 10);
    ASSERT_TRUE(rows.has_value());
    ASSERT_EQ(rows->size(), 1u);
    EXPECT_EQ((*rows)[0].subject, "Stará");
    // The old row never had these columns, so it must show their defaults.
    EXPECT_EQ((*rows)[0].message_id, "");
    EXPECT_EQ((*rows)[0].thread_id, "");
    auto body = core::body_get(store, "a1", "INBOX", 7);
    ASSERT_TRUE(body.has_value() && body->has_value());
    EXPECT_EQ((*body)->text, "telo");
    // Contacts moved to the table keyed by source and id, companies defaulting to [].
    EXPECT_EQ(columns(store, "contacts"),
              "id#2 source='zorvelo'#1 name='' email='' phone='' company='' position='' updated_at=datetime('now') "
              "companies='[]'");
    auto found = core::contacts_search(store, "Eva", 8, false);
    ASSERT_TRUE(found.has_value());
    ASSERT_EQ(found->size(), 1u);
    // The row keeps its own source. Had the move to the new table left that column out, the
    // default 'zorvelo' would stand here.
    EXPECT_EQ((*found)[0].source, "dav:x");
    EXPECT_TRUE((*found)[0].companies.empty());

    auto schema = store.with([](core::sql::Connection& c) {
      // Compares the stored SQL of tables, indexes and triggers, sorted by name. Indexes that
      // SQLite makes itself for keys have no SQL, and group_concat skips those nulls.
      return c.query_row("SELECT group_concat(sql, ';') FROM (SELECT sql FROM sqlite_schema ORDER BY name)",
                         [](const core::sql::Row& r) { return r.text(0); });
    });
    ASSERT_TRUE(schema.has_value());
    if (start == 0) schema_after_first = *schema;
    else EXPECT_EQ(*schema, schema_after_first) << "a second start changes the schema";
  }
}

// One way for start-up to fail: how to set it up and what the error text must show. The name
// becomes part of the test's name, so it may hold only letters, digits and underscores.
struct FailCase {
  const char* name;
  // Prepares the directory; gives the database path to open.
  std::function<std::filesystem::path(const std::filesystem::path&)> prepare;
  const char* debug_prefix;  // start of the debug form after "databáza sa nedá otvoriť: "
  // Text that must occur somewhere in the message, such as the words of SQLite or of the system.
  const char* contains;
};

class StoreOpenFails : public ::testing::TestWithParam<FailCase> {};

// Runs one row of the table below: prepares a directory, runs the setup on the path it gives, and
// expects an error text with the fixed Slovak opening, the debug form of the cause and its
// details.
TEST_P(StoreOpenFails, StopsWithTheStartupText) {
  TempDir dir;
  auto path = GetParam().prepare(dir.path());
  auto s = core::store_setup(path, {});
  ASSERT_FALSE(s.has_value());
  const std::string prefix = std::string("databáza sa nedá otvoriť: ") + GetParam().debug_prefix;
  // Comparing the cut-off start, rather than testing for a match, makes a failure print the text
  // that really came.
  EXPECT_EQ(s.error().substr(0, prefix.size()), prefix) << s.error();
  EXPECT_NE(s.error().find(GetParam().contains), std::string::npos) << s.error();
}

INSTANTIATE_TEST_SUITE_P(
    Table, StoreOpenFails,
    ::testing::Values(
        // A migration that fails for a reason other than an existing column.
        FailCase{"migration",
                 [](const std::filesystem::path& d) {
                   // The view occupies the name of the table, so adding a column to it is refused
                   // with SQLite's general error, code 1.
                   raw_exec(d / "db", "CREATE VIEW bodies AS SELECT 'a' AS account_id, 'f' AS folder, 1 AS uid");
                   return d / "db";
                 },
                 "Db(DbError { code: 1,", "Cannot add a column to a view"},
        // The data directory cannot be created: a file stands in its place.
        FailCase{"directory",
                 [](const std::filesystem::path& d) {
                   // A plain file in the middle of the path stops even root from creating "sub",
                   // which a directory without write permission would not. The temporary stream is
                   // closed at the end of the statement, so the file is there before the setup
                   // runs.
                   std::ofstream(d / "blocked") << "x";
                   return d / "blocked" / "sub" / "pelinar.sqlite";
                 },
                 "Other(\"", "os error"},
        // The file is not a database.
        FailCase{"not_a_database",
                 [](const std::filesystem::path& d) {
                   // The file must have content: SQLite takes an empty file for a new database.
                   // Bytes without its header give code 26, SQLITE_NOTADB.
                   std::ofstream(d / "db") << std::string(4096, 'x');
                   return d / "db";
                 },
                 "Db(DbError { code: 26,", "file is not a database"},
        // A schema statement fails: a view where a table of the batch should be indexed.
        FailCase{"schema",
                 [](const std::filesystem::path& d) {
                   raw_exec(d / "db", "CREATE VIEW messages AS SELECT 1 AS account_id, 2 AS folder, 3 AS date");
                   return d / "db";
                 },
                 "Db(DbError { code: 1,", "views may not be indexed"}),
    [](const auto& info) { return std::string(info.param.name); });

// Only an absolute XDG_DATA_HOME counts. Empty, relative and unset values all fall back to
// .local/share under HOME, as the XDG rules ask.
TEST(StoreDataDir, FollowsXdgDataHome) {
  struct Case {
    const char* xdg;
    const char* home;
    std::string expected;
  };
  for (const auto& c : {Case{"/srv/data", "/home/eva", "/srv/data/sk.pelinar.app"},
                        Case{"", "/home/eva", "/home/eva/.local/share/sk.pelinar.app"},
                        Case{"relative/dir", "/home/eva", "/home/eva/.local/share/sk.pelinar.app"},
                        Case{nullptr, "/home/eva", "/home/eva/.local/share/sk.pelinar.app"}}) {
    // Both variables are put back at the end of each pass, so no case sees the values of the one
    // before.
    EnvVar xdg("XDG_DATA_HOME", c.xdg);
    EnvVar home("HOME", c.home);
    // An unset case holds a null pointer, which must not be streamed as text.
    EXPECT_EQ(core::app_data_dir().string(), c.expected) << (c.xdg ? c.xdg : "(unset)");
  }
}

// The cutoff is the given moment less whole days, written like the stored dates. A fraction of a
// second appears only when there is one, with 3, 6 or 9 digits: 120,000,000 ns gives .120,
// 120,500,000 gives .120500 and 7 gives .000000007.
TEST(StoreRetention, CutoffText) {
  constexpr std::int64_t kSec = 1'000'000'000;
  const std::int64_t t = 1'767'225'600;  // 2026-01-01T00:00:00Z
  struct Case {
    std::int64_t now_ns;
    std::uint32_t days;
    std::optional<std::string> expected;
  };
  // 739,616 days reach exactly 0001-01-01 and one day more gives no cutoff. Even 739,251 days are
  // about 6.4e19 ns, more than a signed 64-bit number holds, so the days cannot simply be turned
  // into nanoseconds and subtracted.
  for (const auto& c : {
           Case{t * kSec, 0, "2026-01-01T00:00:00+00:00"},
           Case{t * kSec, 30, "2025-12-02T00:00:00+00:00"},
           Case{t * kSec + 5 * kSec + 120'000'000, 1, "2025-12-31T00:00:05.120+00:00"},
           Case{t * kSec + 120'500'000, 1, "2025-12-31T00:00:00.120500+00:00"},
           Case{t * kSec + 7, 1, "2025-12-31T00:00:00.000000007+00:00"},
           Case{t * kSec, 365 * 4 + 1, "2022-01-01T00:00:00+00:00"},
           Case{t * kSec, 739'251, "0002-01-01T00:00:00+00:00"},
           Case{t * kSec, 739'616, "0001-01-01T00:00:00+00:00"},
           Case{t * kSec, 739'617, std::nullopt},
           Case{t * kSec, 10'000'000, std::nullopt},  // before the year 1: nothing is trimmed
           Case{t * kSec, 4'294'967'295u, std::nullopt},
       }) {
    EXPECT_EQ(core::retention_cutoff(c.now_ns, c.days), c.expected) << c.days;
  }
}

// Body 1 belongs to an old message and goes. Body 3 goes too, as its message has an empty date,
// which sorts before any cutoff text. Body 2 is dated far ahead, so it stays whenever the test
// runs, and body 4 stays because no message gives it a date.
TEST_F(StoreTest, BodiesPruneOlderKeepsListsAndRecentBodies) {
  exec(R"sql(
    INSERT INTO messages (account_id,folder,uid,date) VALUES
      ('a','INBOX',1,'2000-01-01T00:00:00+00:00'), ('a','INBOX',2,'2999-01-01T00:00:00+00:00'), ('a','INBOX',3,'');
    INSERT INTO bodies (account_id,folder,uid,text) VALUES ('a','INBOX',1,'old'), ('a','INBOX',2,'new'),
      ('a','INBOX',3,'undated'), ('a','INBOX',4,'orphan');
  )sql");
  ASSERT_TRUE(core::bodies_prune_older(*store, 30).has_value());
  EXPECT_EQ(scalar("SELECT group_concat(uid) FROM (SELECT uid FROM bodies ORDER BY uid)"), "2,4");
  // Only bodies are trimmed; the message list keeps its three rows, including those whose bodies
  // went.
  EXPECT_EQ(scalar("SELECT count(*) FROM messages"), "3");
}

// Thirty days trims the old body. Zero trims nothing, although retention_cutoff gives the present
// moment for zero days, so the setup has to treat zero apart. Settings that cannot be read trim
// nothing either, and the setup still succeeds.
TEST(StoreSetup, RetentionFromTheSettingsDecidesTheTrim) {
  struct Case {
    core::Result<std::uint32_t> retention;
    const char* bodies_left;
  };
  for (const auto& c : {Case{30u, "2"}, Case{0u, "1,2"},
                        Case{std::unexpected(core::CoreError::other("nastavenia sa nedajú prečítať")), "1,2"}}) {
    TempDir dir;
    auto file = dir.path() / "pelinar.sqlite";
    {
      // The block ends this handle to the store before the setup opens the same file, so the rows
      // are met as at a real start.
      auto s = core::store_open(file);
      ASSERT_TRUE(s.has_value());
      (*s)->with([](core::sql::Connection& c) {
        return c.execute_batch(
            "INSERT INTO messages (account_id,folder,uid,date) VALUES ('a','INBOX',1,'2001-01-01T00:00:00+00:00'),"
            "('a','INBOX',2,'2999-01-01T00:00:00+00:00');"
            "INSERT INTO bodies (account_id,folder,uid,text) VALUES ('a','INBOX',1,'x'),('a','INBOX',2,'y');");
      });
    }
    // The callback is handed the opened store and answers with the number of days or with an
    // error.
    auto s = core::store_setup(file, [&](core::Store&) { return c.retention; });
    ASSERT_TRUE(s.has_value()) << s.error();
    auto left = (*s)->with([](core::sql::Connection& c) {
      return c.query_row("SELECT group_concat(uid) FROM (SELECT uid FROM bodies ORDER BY uid)",
                         [](const core::sql::Row& r) { return r.text(0); });
    });
    EXPECT_EQ(left.value_or("?"), c.bodies_left);
  }
}

// The order of the locals matters: they are destroyed in reverse, so the managed state goes first,
// then the variable is restored, and the directory holding the database goes last.
TEST(StoreSetup, HeadlessSetupRegistersAppStateInXdgDataHome) {
  TempDir dir;
  EnvVar xdg("XDG_DATA_HOME", dir.path().c_str());
  app::ManagedState managed;
  auto first = app::setup_headless(managed);
  ASSERT_TRUE(first.has_value()) << first.error();
  auto state = managed.get<app::AppState>();
  ASSERT_TRUE(state && state->db);
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "sk.pelinar.app" / "pelinar.sqlite"));
  // A second registration keeps the first state.
  ASSERT_TRUE(app::setup_headless(managed).has_value());
  // Compares the handles themselves: a second store opened on the same file would hold the same
  // rows but would not be equal here.
  EXPECT_EQ(managed.get<app::AppState>()->db, state->db);
}
