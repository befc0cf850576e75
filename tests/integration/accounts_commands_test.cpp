// The account commands through the dispatcher, against a real store in a temp data directory
// and a real gnome-keyring (private_keyring.hpp); the vault item is inspected with secret-tool.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <regex>
#include <set>

#include "pelinar/app/commands.hpp"
#include "pelinar/app/setup.hpp"
#include "pelinar/core/accounts.hpp"
#include "private_keyring.hpp"
#include "test_support.hpp"
#include "test_trust.hpp"

using namespace pelinar;
using app::Answer;
using core::json::Value;

namespace {

// The base input from which tests derive variants by editing the text: the 11 characters of "tajne
// heslo" are found and replaced, and further keys go in before the last character. The password
// must therefore occur exactly like this and the closing brace must stay last. The two security
// modes, the colour and auth are left out so that an add has to fill in its defaults.
constexpr const char* kInput =
    R"({"name":"Jana Nováková","email":"jana@firma.sk","imap_host":"imap.firma.sk","imap_port":993,)"
    R"("smtp_host":"smtp.firma.sk","smtp_port":465,"username":"jana","password":"tajne heslo"})";

// pelinar_invoke kept running on pipes, with a data directory of its own: one command line in,
// one answer line out. Each is a process with its own vault cache, as a second instance is.
class InvokeProcess {
 public:
  // Starts the tool at once and leaves two pipes open to it: to_ feeds its standard input and
  // from_ reads its standard output. It throws if a pipe cannot be made.
  InvokeProcess(const std::filesystem::path& tool, const std::filesystem::path& data_home) {
    // The environment is built before fork: the child only execs.
    std::vector<std::string> env{"XDG_DATA_HOME=" + data_home.string()};
    // The parent's own XDG_DATA_HOME is skipped, so the entry put in first is the only one. The
    // rest of the environment passes through, including the session bus address if it is set.
    for (char** e = environ; *e; ++e)
      if (!std::string_view(*e).starts_with("XDG_DATA_HOME=")) env.emplace_back(*e);
    // These pointers borrow the characters of env, so env must be complete before they are taken
    // and must not change afterwards. The null entry ends the list for execve.
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string path = tool.string();
    char* argv[] = {path.data(), nullptr};
    // In each pair index 0 is the read end and index 1 the write end. The names are from the
    // child's side: in becomes its input, out its output.
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) throw std::runtime_error("pipe failed");
    pid_ = fork();
    // Between fork and exec the child makes only plain system calls. The test process may have
    // other threads, and a lock one of them held at the fork, such as the allocator's, would stay
    // locked in the child for good.
    if (pid_ == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      close(in[0]), close(in[1]), close(out[0]), close(out[1]);
      execve(argv[0], argv, envp.data());
      // Reached only when execve failed. _exit skips the exit handlers and the flushing of stdio
      // buffers that the child copied from the test process; 127 is the shell's code for a command
      // that could not be run.
      _exit(127);
    }
    // The parent drops the child's ends. If it kept out[1] open, a read after the child's death
    // would wait forever instead of seeing the end of the stream.
    close(in[0]);
    close(out[1]);
    to_ = in[1];
    // The FILE takes over the descriptor, so the destructor closes it with fclose and never with
    // close.
    from_ = fdopen(out[0], "r");
  }
  // The order matters: closing the input gives the tool its end of file, on which it is expected
  // to leave, and only then does waitpid reap it. Waiting before the close would block on a tool
  // that is still waiting for commands.
  ~InvokeProcess() {
    close(to_);
    if (from_) fclose(from_);
    waitpid(pid_, nullptr, 0);
  }
  // A copy would close the same descriptors and wait for the same process a second time.
  InvokeProcess(const InvokeProcess&) = delete;
  InvokeProcess& operator=(const InvokeProcess&) = delete;

  // The answer line: {"ok":…} or {"err":"…"}.
  Value call(const std::string& command_line) {
    // The line feed ends the command. The call then blocks until one answer line arrives, so
    // commands to one process run strictly one after another. A write that fails or is cut short
    // gives a null value.
    std::string line = command_line + "\n";
    if (write(to_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return Value();
    // getline allocates the buffer, and it has to be freed even when nothing was read.
    char* answer = nullptr;
    std::size_t size = 0;
    ssize_t n = getline(&answer, &size, from_);
    std::string text = n > 0 ? std::string(answer, static_cast<std::size_t>(n)) : "";
    free(answer);
    auto v = core::json::parse(text);
    // An answer that is not JSON comes back as a JSON string holding the raw text, so a failing
    // assertion can print it. The text is empty when the tool closed its output.
    return v ? *v : Value(text);
  }

 private:
  pid_t pid_ = -1;
  int to_ = -1;
  FILE* from_ = nullptr;
};

// Each test gets a fresh data directory and database, while the keyring and the process-wide vault
// outlive a test and have to be reset by SetUp.
class AccountCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    PELINAR_NEED_PEER("DBUS_SESSION_BUS_ADDRESS");
    test::start_private_bus();
    // Entries left by an earlier test go first and the cache after them; otherwise the vault could
    // still answer from the earlier test's passwords. XDG_DATA_HOME is set before the setup so
    // that the database is created in this test's directory.
    for (const char* account : {"vault", "zorvelo_url"}) test::keyring_clear(account);
    core::Vault::process().forget_cache();
    ::setenv("XDG_DATA_HOME", dir.path().c_str(), 1);
    app::register_commands(dispatcher);
    auto ready = app::setup_headless(managed, app::program_services(test::peers_trust_anchors()));
    ASSERT_TRUE(ready.has_value()) << ready.error();
    // Borrowed from the managed state, which must outlive every use of the pointer.
    store = managed.get<app::AppState>()->db.get();
  }
  void TearDown() override { ::unsetenv("XDG_DATA_HOME"); }

  // Turns the callback form of a command into a blocking call: the reply fulfils the promise and
  // get() waits for it. That wait also keeps the promise alive while the callback refers to it.
  // The argument text must be valid JSON, because the parse result is used unchecked.
  Answer call(const std::string& name, const std::string& args_json) {
    std::promise<Answer> p;
    auto f = p.get_future();
    app::Call c{name, *core::json::parse(args_json), [&p](Answer a) { p.set_value(std::move(a)); }, nullptr};
    // A false return means no handler has the name, so no reply is waited for and the error is
    // made here.
    if (!dispatcher.invoke_handler(std::move(c))) return std::unexpected("Command " + name + " not found");
    return f.get();
  }
  // Uses EXPECT because ASSERT cannot be used in a function that returns a value. The streamed
  // a.error() is evaluated only when the check fails, so it is never read from a successful
  // answer.
  Value ok(const std::string& name, const std::string& args_json) {
    Answer a = call(name, args_json);
    EXPECT_TRUE(a.has_value()) << name << ": " << a.error();
    return a ? *core::json::parse(*a) : Value();
  }
  // The counterpart of ok(): an unexpected success is reported and gives an empty string, so a
  // comparison with an expected error text fails as well.
  std::string error(const std::string& name, const std::string& args_json) {
    Answer a = call(name, args_json);
    EXPECT_FALSE(a.has_value()) << name << " answered " << *a;
    return a ? "" : a.error();
  }
  Value add(const std::string& input = kInput) { return ok("add_account", R"({"input":)" + input + "}"); }
  // The vault item as secret-tool sees it.
  Value vault_item() {
    auto text = test::keyring_lookup("vault");
    return text ? *core::json::parse(*text) : Value();
  }
  // Reads the first column of the query's row. value() throws if the query failed, so a mistyped
  // statement fails the test instead of counting as zero.
  long long count(const std::string& sql) {
    return store
        ->with([&](core::sql::Connection& c) {
          return c.query_row(sql, [](const core::sql::Row& r) { return r.i64(0); });
        })
        .value();
  }
  // ASSERT leaves only this helper; the calling test goes on after the failure.
  void exec(const std::string& sql) {
    ASSERT_TRUE(store->with([&](core::sql::Connection& c) { return c.execute_batch(sql); }).has_value()) << sql;
  }

  test::TempDir dir;
  app::ManagedState managed;
  app::BlockingPool pool;
  app::Dispatcher dispatcher{managed, pool};
  core::Store* store = nullptr;
};

TEST_F(AccountCommands, AddStoresRowWithDefaultsAndPasswordOnlyInTheVault) {
  Value a = add();
  std::string id = a["id"];
  // The shape of a random (version 4) UUID: the third group starts with 4 and the fourth with 8,
  // 9, a or b.
  EXPECT_TRUE(std::regex_match(id, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
      << id;
  EXPECT_EQ(a["imap_security"], "tls");
  // The default does not follow the port: the input says 465 and the mode is still starttls.
  EXPECT_EQ(a["smtp_security"], "starttls");
  EXPECT_EQ(a["color"], "#C4362C");
  EXPECT_EQ(a["auth"], "heslo");
  EXPECT_TRUE(std::regex_match(std::string(a["created_at"]), std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)")));
  EXPECT_EQ(vault_item(), Value({{id, "tajne heslo"}})) << "secret-tool shows the JSON map with the new id";
  // Searches the joined text columns for a fragment of the password, so a copy inside a longer
  // text would be found too.
  EXPECT_EQ(count("SELECT COUNT(*) FROM accounts WHERE instr(name || email || username || color || auth, 'tajne') > 0"),
            0);
  EXPECT_EQ(ok("list_accounts", "{}"), Value::array({a}));
}

TEST_F(AccountCommands, ListKeepsCreationOrderAndEveryAddGetsItsOwnId) {
  std::vector<Value> added;
  for (int i = 0; i < 3; ++i) added.push_back(add());
  // Rows of the same second keep SQLite's order; give them distinct times to check the order.
  exec("UPDATE accounts SET created_at = '2026-01-03 00:00:00' WHERE id = '" + std::string(added[0]["id"]) + "';" +
       "UPDATE accounts SET created_at = '2026-01-01 00:00:00' WHERE id = '" + std::string(added[1]["id"]) + "';" +
       "UPDATE accounts SET created_at = '2026-01-02 00:00:00' WHERE id = '" + std::string(added[2]["id"]) + "';");
  Value list = ok("list_accounts", "{}");
  ASSERT_EQ(list.size(), 3u);
  // By the new times added[1] (1 January) comes first, then added[2], then added[0] (3 January).
  // This is neither the order of insertion nor its reverse, so only sorting by created_at gives
  // it.
  EXPECT_EQ(list[0]["id"], added[1]["id"]);
  EXPECT_EQ(list[1]["id"], added[2]["id"]);
  EXPECT_EQ(list[2]["id"], added[0]["id"]);
  EXPECT_EQ(std::set<std::string>({list[0]["id"], list[1]["id"], list[2]["id"]}).size(), 3u);
}

TEST_F(AccountCommands, UpdateKeepsOrReplacesThePassword) {
  Value a = add();
  std::string id = a["id"];
  // smtp_security is left out here, so the starttls expected below is the default again, while
  // imap_security is given explicitly.
  Value changed = ok("update_account", R"({"id":")" + id + R"(","input":{"name":"Jana","email":"jana@nova.sk",)"
                                           R"("imap_host":"imap.nova.sk","imap_port":143,"imap_security":"starttls",)"
                                           R"("smtp_host":"smtp.nova.sk","smtp_port":587,"username":"jn",)"
                                           R"("password":"","color":"#112233","auth":"google"}})");
  EXPECT_EQ(changed["id"], id);
  EXPECT_EQ(changed["created_at"], a["created_at"]);
  EXPECT_EQ(changed["email"], "jana@nova.sk");
  EXPECT_EQ(changed["imap_port"], 143);
  EXPECT_EQ(changed["imap_security"], "starttls");
  EXPECT_EQ(changed["smtp_security"], "starttls");
  EXPECT_EQ(changed["auth"], "google");
  EXPECT_EQ(vault_item()[id], "tajne heslo") << "an empty password keeps the stored one";
  ok("update_account", R"({"id":")" + id + R"(","input":)" +
                           std::string(kInput).replace(std::string(kInput).find("tajne heslo"), 11, "nove heslo") + "}");
  EXPECT_EQ(vault_item()[id], "nove heslo");
  EXPECT_EQ(ok("list_accounts", "{}").size(), 1u);
}

TEST_F(AccountCommands, UnknownIdOrVaultKeyIsNoAccountAndChangesNothing) {
  Value a = add();
  ASSERT_TRUE(core::Vault::process().set("zorvelo_url", "https://zorvelo.example.test"));
  Value vault_before = vault_item();
  Value list_before = ok("list_accounts", "{}");
  // Four ids without an account row: a real vault key of another kind, an unknown name, the token
  // key belonging to an existing account, and an empty id. Passwords share one map with the other
  // secrets, so a command that looked only in the vault would overwrite or delete one of these.
  for (const std::string& id : std::vector<std::string>{"zorvelo_url", "neznamy", "gtok:" + std::string(a["id"]), ""}) {
    EXPECT_EQ(error("update_account", R"({"id":")" + id + R"(","input":)" + kInput + "}"), "účet neexistuje") << id;
    EXPECT_EQ(error("delete_account", R"({"id":")" + id + R"("})"), "účet neexistuje") << id;
  }
  EXPECT_EQ(vault_item(), vault_before);
  EXPECT_EQ(ok("list_accounts", "{}"), list_before);
}

TEST_F(AccountCommands, DeleteRemovesSecretsAndCachedMailOfThatAccountOnly) {
  std::string id = add()["id"];
  std::string other = add()["id"];
  ASSERT_TRUE(core::Vault::process().set(core::google_token_key(id), R"({"url":"u","token":"t","exp":1})"));
  ASSERT_TRUE(core::Vault::process().set("zorvelo_url", "https://zorvelo.example.test"));
  // Both accounts get the same uids in the same folders, so a delete that filtered by folder or
  // uid alone would show up as missing rows of the other account.
  for (const std::string& acc : {id, other}) {
    std::vector<core::MessageRow> rows(2);
    rows[0].uid = 1;
    rows[1].uid = 2;
    for (const char* folder : {"INBOX", "Archív"}) {
      ASSERT_TRUE(core::messages_upsert(*store, acc, folder, rows));
      ASSERT_TRUE(core::body_put(*store, acc, folder, 1, "<p>x</p>", "x", ""));
      ASSERT_TRUE(core::folder_uidvalidity_check(*store, acc, folder, 7));
    }
    ASSERT_TRUE(core::outbox_insert(*store, acc, "{}", std::nullopt, "2026-12-17T10:00:00+00:00"));
  }

  // A successful delete answers with JSON null.
  EXPECT_EQ(ok("delete_account", R"({"id":")" + id + R"("})"), Value());

  Value item = vault_item();
  EXPECT_FALSE(item.contains(id));
  EXPECT_FALSE(item.contains("gtok:" + id));
  EXPECT_EQ(item[other], "tajne heslo");
  EXPECT_EQ(item["zorvelo_url"], "https://zorvelo.example.test");
  for (const char* table : {"messages", "bodies", "folder_uidvalidity"}) {
    EXPECT_EQ(count(std::string("SELECT COUNT(*) FROM ") + table + " WHERE account_id = '" + id + "'"), 0) << table;
    EXPECT_GT(count(std::string("SELECT COUNT(*) FROM ") + table + " WHERE account_id = '" + other + "'"), 0) << table;
  }
  EXPECT_EQ(count("SELECT COUNT(*) FROM outbox WHERE account_id = '" + id + "'"), 1) << "outbox rows stay";
  Value list = ok("list_accounts", "{}");
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["id"], other);
  EXPECT_EQ(error("delete_account", R"({"id":")" + id + R"("})"), "účet neexistuje");
}

TEST_F(AccountCommands, MissingPasswordListsPasswordAccountsWithoutASecret) {
  std::string with_password = add()["id"];
  std::string empty_password = add(std::string(kInput).replace(std::string(kInput).find("tajne heslo"), 11, ""))["id"];
  // Replaces the closing brace with the auth key and a new brace.
  std::string google = add(std::string(kInput).replace(std::string(kInput).size() - 1, 1, R"(,"auth":"google"})"))["id"];
  std::string lost = add()["id"];
  EXPECT_EQ(vault_item()[empty_password], "");
  // Now google and lost both have no secret, but only lost signs in with a password. The account
  // with the empty password has an entry in the vault and so does not count as missing. That
  // leaves lost alone in the answer.
  for (const auto& id : {google, lost}) ASSERT_TRUE(core::Vault::process().remove(id));
  EXPECT_EQ(ok("accounts_missing_password", "{}"), Value::array({lost}));
  (void)with_password;
}

TEST_F(AccountCommands, TwentyAddsInFlightLeaveTwentyPasswords) {
  // Sized once up front, because the callbacks keep references to the elements until their answers
  // arrive.
  std::vector<std::promise<Answer>> answers(20);
  // All adds are started before any answer is awaited. Each one has to extend the same JSON map in
  // the keyring, so two that read the same old map would lose a password and leave fewer than 20
  // entries.
  for (int i = 0; i < 20; ++i) {
    std::string input = std::string(kInput).replace(std::string(kInput).find("tajne heslo"), 11, "heslo" + std::to_string(i));
    app::Call c{"add_account", *core::json::parse(R"({"input":)" + input + "}"),
                [&answers, i](Answer a) { answers[i].set_value(std::move(a)); }, nullptr};
    ASSERT_TRUE(dispatcher.invoke_handler(std::move(c)));
  }
  std::set<std::string> passwords;
  Value item;
  std::vector<std::string> ids;
  for (auto& p : answers) {
    Answer a = p.get_future().get();
    ASSERT_TRUE(a.has_value()) << a.error();
    ids.push_back((*core::json::parse(*a))["id"]);
  }
  item = vault_item();
  EXPECT_EQ(item.size(), 20u);
  for (const auto& id : ids) passwords.insert(item[id]);
  EXPECT_EQ(passwords.size(), 20u);
  EXPECT_EQ(ok("list_accounts", "{}").size(), 20u);
}

TEST_F(AccountCommands, BrokenVaultRefusesTheAddAndKeepsItsText) {
  test::keyring_plant("vault", "toto nie je JSON");
  std::string e = error("add_account", std::string(R"({"input":)") + kInput + "}");
  EXPECT_TRUE(e.starts_with("trezor hesiel: Platform secure storage failure: ")) << e;
  // The error text must not carry the password that was being stored.
  EXPECT_EQ(e.find("tajne"), std::string::npos);
  EXPECT_EQ(test::keyring_lookup("vault"), "toto nie je JSON");
  EXPECT_EQ(count("SELECT COUNT(*) FROM accounts"), 0) << "no row without a stored password";
  EXPECT_EQ(ok("accounts_missing_password", "{}"), Value::array());
}

TEST_F(AccountCommands, TwoProcessesAddingInTurnLoseNoPassword) {
  // The tool is looked up beside the running test binary, in its tools directory, so the working
  // directory does not matter.
  auto tool = std::filesystem::read_symlink("/proc/self/exe").parent_path() / "tools" / "pelinar_invoke";
  ASSERT_TRUE(std::filesystem::exists(tool)) << tool;
  // The data directories differ but the keyring is shared, so both processes write one vault item.
  // A process that trusted its cache would write back a map without the other's latest password.
  // The second child also inherits the first one's pipe ends, so it must end first; destruction in
  // reverse order of declaration sees to that.
  InvokeProcess first(tool, dir.path() / "prvy"), second(tool, dir.path() / "druhy");
  std::map<std::string, std::string> passwords;  // id → password
  for (int round = 0; round < 20; ++round) {
    for (auto [name, process] : {std::pair{"prvy", &first}, std::pair{"druhy", &second}}) {
      std::string password = std::string(name) + "-heslo-" + std::to_string(round);
      std::string input = std::string(kInput).replace(std::string(kInput).find("tajne heslo"), 11, password);
      Value answer = process->call("add_account {\"input\":" + input + "}");
      ASSERT_TRUE(answer.is_object() && answer.contains("ok")) << name << " round " << round << ": " << answer;
      passwords[answer["ok"]["id"]] = password;
    }
  }
  Value item = vault_item();
  // 20 rounds with one add from each of the two processes make 40 entries.
  EXPECT_EQ(item.size(), 40u);
  for (const auto& [id, password] : passwords) EXPECT_EQ(item[id], password) << id;
}

// A row that cannot be written leaves no password behind under an id no command can reach.
TEST_F(AccountCommands, AddThatCannotWriteItsRowLeavesNoSecret) {
  ASSERT_TRUE(core::Vault::process().set("zorvelo_url", "https://zorvelo.example.test"));
  // Another process holds the database (its write lock) past the store's busy time-out.
  core::sql::Connection holder = core::sql::Connection::open((dir.path() / "sk.pelinar.app" / "pelinar.sqlite").string()).value();
  // Held until the ROLLBACK below, so the command waits out its busy time-out and then gets
  // SQLite's lock error.
  ASSERT_TRUE(holder.execute_batch("BEGIN EXCLUSIVE"));
  std::string e = error("add_account", std::string(R"({"input":)") + kInput + "}");
  EXPECT_EQ(e, "databáza: database is locked");
  ASSERT_TRUE(holder.execute_batch("ROLLBACK"));
  // The comparison covers the whole map: the new password is gone and the unrelated entry has
  // survived.
  EXPECT_EQ(vault_item(), Value({{"zorvelo_url", "https://zorvelo.example.test"}}));
  EXPECT_EQ(count("SELECT COUNT(*) FROM accounts"), 0);
}

// One case of the table below; name becomes part of the test's name, so it must be unique and made
// of letters, digits or underscores.
struct FailedUpdate {
  const char* name;
  const char* before;  // the stored password before the update; null: none stored
};

class AccountUpdateFails : public AccountCommands, public ::testing::WithParamInterface<FailedUpdate> {};

// An update whose row cannot be written leaves the vault as it was: the old password back, or
// no password when there was none.
TEST_P(AccountUpdateFails, PutsThePreviousPasswordBack) {
  std::string id = add()["id"];
  // This tests the pointer, not the text: "" is a stored empty password and must come back as one,
  // while null means the entry is removed first.
  if (GetParam().before) ASSERT_TRUE(core::Vault::process().set(id, GetParam().before));
  else ASSERT_TRUE(core::Vault::process().remove(id));
  // The trigger is created after the add and fires only on updates, so the row exists and just the
  // coming write is refused. Its message returns behind the database prefix.
  exec("CREATE TRIGGER refuse BEFORE UPDATE ON accounts BEGIN SELECT RAISE(ABORT, 'zápis odmietnutý'); END");
  std::string input = std::string(kInput).replace(std::string(kInput).find("tajne heslo"), 11, "nove heslo");
  EXPECT_EQ(error("update_account", R"({"id":")" + id + R"(","input":)" + input + "}"), "databáza: zápis odmietnutý");
  Value item = vault_item();
  if (GetParam().before) EXPECT_EQ(item[id], GetParam().before);
  else EXPECT_FALSE(item.contains(id)) << item;
}

INSTANTIATE_TEST_SUITE_P(Table, AccountUpdateFails,
                         ::testing::Values(FailedUpdate{"stored", "stare heslo"}, FailedUpdate{"empty", ""},
                                           FailedUpdate{"none", nullptr}),
                         [](const auto& info) { return std::string(info.param.name); });

// The password reaches the keyring and nothing else: not the answer, not stderr, not a byte of
// the database files (WAL included), also when the command fails.
TEST_F(AccountCommands, PasswordNeverLeavesTheVault) {
  auto tool = std::filesystem::read_symlink("/proc/self/exe").parent_path() / "tools" / "pelinar_invoke";
  ASSERT_TRUE(std::filesystem::exists(tool)) << tool;
  // Distinctive enough that a search of raw bytes does not match by chance, and free of characters
  // that JSON escapes, so it would look the same in any JSON text.
  const std::string secret = "Zr-7q!unikatne-heslo";
  std::string input = std::string(kInput).replace(std::string(kInput).find("tajne heslo"), 11, secret);
  auto err = dir.path() / "stderr.txt";
  std::string script = tool.string() + " 2>" + err.string();
  // Four commands in one run: an add that succeeds, an update of an id that is no account, an add
  // with port 70000, above the 16-bit limit of 65535, and a list. The single vault entry checked
  // below shows that only the first stored its password.
  test::Ran ran = test::run_program(
      {"sh", "-c", script}, "add_account {\"input\":" + input + "}\n" + "update_account {\"id\":\"zorvelo_url\",\"input\":" +
                                input + "}\n" + "add_account {\"input\":" + input.substr(0, input.size() - 1) +
                                ",\"imap_port\":70000}}\n" + "list_accounts\n");
  EXPECT_NE(ran.out.find("\"ok\""), std::string::npos) << ran.out;
  EXPECT_EQ(ran.out.find(secret), std::string::npos) << ran.out;
  Value item = vault_item();
  ASSERT_EQ(item.size(), 1u);
  EXPECT_EQ(item.begin().value(), secret);
  std::ifstream e(err);
  std::string stderr_text((std::istreambuf_iterator<char>(e)), {});
  EXPECT_EQ(stderr_text.find(secret), std::string::npos) << stderr_text;
  // Walks every file under the application's directory rather than naming the database, so its
  // side files are searched as well.
  for (const auto& f : std::filesystem::recursive_directory_iterator(dir.path() / "sk.pelinar.app")) {
    std::ifstream in(f.path(), std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(bytes.find(secret), std::string::npos) << f.path();
  }
}

// One command, its arguments and the whole error text, compared exactly.
struct ArgCase {
  const char* command;
  const char* args;
  const char* error;
};

class AccountArgs : public AccountCommands, public ::testing::WithParamInterface<ArgCase> {};

TEST_P(AccountArgs, ErrorText) { EXPECT_EQ(error(GetParam().command, GetParam().args), GetParam().error); }

// The cases also fix the order of checking: update_account with an empty input and no id complains
// about id, so id is read before input. An input holding only a name reports email, the first of
// several missing fields.
INSTANTIATE_TEST_SUITE_P(
    Table, AccountArgs,
    ::testing::Values(
        ArgCase{"add_account", "{}", "invalid args `input` for command `add_account`: command add_account missing required key input"},
        ArgCase{"add_account", R"({"input":{"name":"n"}})", "invalid args `input` for command `add_account`: missing field `email`"},
        ArgCase{"add_account",
                R"({"input":{"name":"n","email":"e","imap_host":"h","imap_port":1,"smtp_host":"s","smtp_port":2,"smtp_security":"SSL","username":"u","password":""}})",
                "invalid args `input` for command `add_account`: unknown variant `SSL`, expected `tls` or `starttls`"},
        ArgCase{"update_account", R"({"input":{}})", "invalid args `id` for command `update_account`: command update_account missing required key id"},
        ArgCase{"update_account", R"({"id":"x"})", "invalid args `input` for command `update_account`: command update_account missing required key input"},
        ArgCase{"delete_account", R"({"id":7})", "invalid args `id` for command `delete_account`: invalid type: integer `7`, expected a string"}));

}  // namespace
