// Opening the store: data directory, file modes, connection settings, schema, migrations and the
// start-up trim of the body cache.
#include "pelinar/core/store.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include <fmt/format.h>

#include "pelinar/core/rfc3339.hpp"
#include "pelinar/core/search_index.hpp"

namespace pelinar::core {

namespace {

constexpr std::string_view kAppId = "sk.pelinar.app";

// The schema batch. Tables are created only when missing; columns that later versions added
// come from the migrations below, so a file of an older version is brought up to date in place.
// Contacts are keyed by source and id, so that one source's import can never replace another
// source's rows.
constexpr std::string_view kSchema = R"sql(
CREATE TABLE IF NOT EXISTS accounts (
  id TEXT PRIMARY KEY,
  name TEXT NOT NULL,
  email TEXT NOT NULL,
  imap_host TEXT NOT NULL,
  imap_port INTEGER NOT NULL,
  imap_security TEXT NOT NULL,
  smtp_host TEXT NOT NULL,
  smtp_port INTEGER NOT NULL,
  smtp_security TEXT NOT NULL,
  username TEXT NOT NULL,
  color TEXT NOT NULL DEFAULT '#C4362C',
  created_at TEXT NOT NULL DEFAULT (datetime('now'))
);
CREATE TABLE IF NOT EXISTS messages (
  account_id TEXT NOT NULL,
  folder TEXT NOT NULL,
  uid INTEGER NOT NULL,
  subject TEXT NOT NULL DEFAULT '',
  from_name TEXT NOT NULL DEFAULT '',
  from_email TEXT NOT NULL DEFAULT '',
  date TEXT NOT NULL DEFAULT '',
  seen INTEGER NOT NULL DEFAULT 0,
  flagged INTEGER NOT NULL DEFAULT 0,
  snippet TEXT NOT NULL DEFAULT '',
  size INTEGER NOT NULL DEFAULT 0,
  has_attachments INTEGER NOT NULL DEFAULT 0,
  message_id TEXT NOT NULL DEFAULT '',
  thread_id TEXT NOT NULL DEFAULT '',
  PRIMARY KEY (account_id, folder, uid)
);
CREATE INDEX IF NOT EXISTS idx_messages_date ON messages(account_id, folder, date DESC);
CREATE TABLE IF NOT EXISTS bodies (
  account_id TEXT NOT NULL,
  folder TEXT NOT NULL,
  uid INTEGER NOT NULL,
  html TEXT,
  text TEXT,
  att_names TEXT NOT NULL DEFAULT '',
  fetched_at TEXT NOT NULL DEFAULT (datetime('now')),
  PRIMARY KEY (account_id, folder, uid)
);
CREATE TABLE IF NOT EXISTS profile (id INTEGER PRIMARY KEY CHECK (id = 1), json TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS contacts (
  id TEXT NOT NULL,
  source TEXT NOT NULL DEFAULT 'zorvelo',
  name TEXT NOT NULL DEFAULT '',
  email TEXT NOT NULL DEFAULT '',
  phone TEXT NOT NULL DEFAULT '',
  company TEXT NOT NULL DEFAULT '',
  position TEXT NOT NULL DEFAULT '',
  updated_at TEXT NOT NULL DEFAULT (datetime('now')),
  PRIMARY KEY (source, id)
);
CREATE INDEX IF NOT EXISTS idx_contacts_email ON contacts(email);
CREATE TABLE IF NOT EXISTS outbox (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  account_id TEXT NOT NULL,
  message TEXT NOT NULL,
  sent_folder TEXT,
  send_at TEXT NOT NULL,
  status TEXT NOT NULL DEFAULT 'caka',
  error TEXT NOT NULL DEFAULT '',
  pokusy INTEGER NOT NULL DEFAULT 0,
  created_at TEXT NOT NULL DEFAULT (datetime('now'))
);
CREATE TABLE IF NOT EXISTS folder_uidvalidity (
  account_id TEXT NOT NULL,
  folder TEXT NOT NULL,
  uidvalidity INTEGER NOT NULL,
  PRIMARY KEY (account_id, folder)
);
)sql";

// Columns added after the first version. On a new file the batch above already has all but the
// first, so those fail with "duplicate column name", which is expected and passed over.
constexpr std::string_view kMigrations[] = {
    "ALTER TABLE accounts ADD COLUMN auth TEXT NOT NULL DEFAULT 'heslo'",
    "ALTER TABLE messages ADD COLUMN message_id TEXT NOT NULL DEFAULT ''",
    "ALTER TABLE messages ADD COLUMN thread_id TEXT NOT NULL DEFAULT ''",
    "ALTER TABLE bodies ADD COLUMN att_names TEXT NOT NULL DEFAULT ''",
    // 1 while the row's message may be on its way to the server (outbox_mark_in_flight).
    "ALTER TABLE outbox ADD COLUMN odosiela_sa INTEGER NOT NULL DEFAULT 0",
};

constexpr std::string_view kContactsCompanies = "ALTER TABLE contacts ADD COLUMN companies TEXT NOT NULL DEFAULT '[]'";

// Files of older versions keyed contacts by id alone; their rows move to a table keyed by source
// and id (same columns, same order).
constexpr std::string_view kContactsRekey = R"sql(
CREATE TABLE contacts_by_source (
  id TEXT NOT NULL,
  source TEXT NOT NULL DEFAULT 'zorvelo',
  name TEXT NOT NULL DEFAULT '',
  email TEXT NOT NULL DEFAULT '',
  phone TEXT NOT NULL DEFAULT '',
  company TEXT NOT NULL DEFAULT '',
  position TEXT NOT NULL DEFAULT '',
  updated_at TEXT NOT NULL DEFAULT (datetime('now')),
  companies TEXT NOT NULL DEFAULT '[]',
  PRIMARY KEY (source, id)
);
INSERT INTO contacts_by_source (id, source, name, email, phone, company, position, updated_at, companies)
  SELECT id, source, name, email, phone, company, position, updated_at, companies FROM contacts;
DROP TABLE contacts;
ALTER TABLE contacts_by_source RENAME TO contacts;
CREATE INDEX IF NOT EXISTS idx_contacts_email ON contacts(email);
)sql";

bool is_duplicate_column(const CoreError& e) {
  const DbError* d = e.db();
  return d && d->message.starts_with("duplicate column name");
}

Result<void> run_migration(sql::Connection& c, std::string_view statement) {
  if (auto r = c.execute_batch(statement); !r && !is_duplicate_column(r.error())) return r;
  return {};
}

Result<void> rekey_contacts(sql::Connection& c) {
  auto source_in_key = c.query_row(
      "SELECT pk FROM pragma_table_info('contacts') WHERE name = 'source'",
      [](const sql::Row& r) { return r.i64(0); });
  if (!source_in_key) return std::unexpected(source_in_key.error());
  if (*source_in_key != 0) return {};
  if (auto r = run_migration(c, kContactsCompanies); !r) return r;
  return c.transaction([](sql::Connection& c) { return c.execute_batch(kContactsRekey); });
}

std::string os_error_text(int err) { return fmt::format("{} (os error {})", std::strerror(err), err); }

// mkdir -p with mode 0700 for every directory it creates.
Result<void> make_private_dirs(const std::filesystem::path& dir) {
  if (dir.empty()) return {};
  std::error_code ec;
  if (std::filesystem::is_directory(dir, ec)) return {};
  if (auto parent = dir.parent_path(); !parent.empty() && parent != dir) {
    if (auto r = make_private_dirs(parent); !r) return r;
  }
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return std::unexpected(CoreError::other(os_error_text(errno)));
  if (!std::filesystem::is_directory(dir, ec)) return std::unexpected(CoreError::other(os_error_text(ENOTDIR)));
  return {};
}

// The data directory itself is the owner's only, also one an earlier run (or the user) left
// wider. Only a directory of ours is changed, never the parents above it.
void narrow_private_dir(const std::filesystem::path& dir) {
  struct stat st {};
  if (::lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 0077))
    ::chmod(dir.c_str(), st.st_mode & 0700);
}

// The database file and SQLite's companions are readable by the owner only. SQLite gives the
// write-ahead log and the shared-memory file the mode of the database file, so creating that one
// with 0600 covers the others; files left by an earlier run are narrowed as well.
void restrict_file_modes(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd >= 0) ::close(fd);
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
    std::string p = path.string() + suffix;
    struct stat st {};
    if (::lstat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 0077))
      ::chmod(p.c_str(), st.st_mode & 0700);
  }
}

}  // namespace

std::filesystem::path app_data_dir() {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  if (xdg && *xdg == '/') return std::filesystem::path(xdg) / kAppId;
  std::string home;
  if (const char* h = std::getenv("HOME"); h && *h) {
    home = h;
  } else {
    struct passwd pw {};
    struct passwd* found = nullptr;
    std::vector<char> buf(16384);
    if (::getpwuid_r(::geteuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir && *found->pw_dir)
      home = found->pw_dir;
  }
  if (home.empty()) return std::filesystem::path(".");
  return std::filesystem::path(home) / ".local" / "share" / kAppId;
}

namespace {

// The search reads long runs of the index's pages: mapped, they are read in place instead of
// copied through a system call each (up to SQLite's own limit of 2 GB).
Result<void> map_for_reading(sql::Connection& c) { return c.execute_batch("PRAGMA mmap_size=2147418112;"); }

}  // namespace

Result<std::shared_ptr<Store>> store_open(const std::filesystem::path& path) {
  if (auto r = make_private_dirs(path.parent_path()); !r) return std::unexpected(r.error());
  narrow_private_dir(path.parent_path().empty() ? std::filesystem::path(".") : path.parent_path());
  restrict_file_modes(path);
  auto conn = sql::Connection::open(path.string());
  if (!conn) return std::unexpected(conn.error());
  sql::Connection& c = *conn;
  if (auto r = c.execute_batch("PRAGMA journal_mode=WAL; PRAGMA foreign_keys=ON;"); !r) return std::unexpected(r.error());
  if (auto r = map_for_reading(c); !r) return std::unexpected(r.error());
  if (auto r = c.execute_batch(kSchema); !r) return std::unexpected(r.error());
  for (auto m : kMigrations)
    if (auto r = run_migration(c, m); !r) return std::unexpected(r.error());
  if (auto r = rekey_contacts(c); !r) return std::unexpected(r.error());
  if (auto r = register_bezdia(c); !r) return std::unexpected(r.error());
  if (auto r = search_index::prepare_search_index(c); !r) return std::unexpected(r.error());
  auto open_reader = [file = path.string()]() -> Result<sql::Connection> {
    auto reader = sql::Connection::open_read_only(file);
    if (!reader) return reader;
    if (auto r = map_for_reading(*reader); !r) return std::unexpected(r.error());
    if (auto r = register_bezdia(*reader); !r) return std::unexpected(r.error());
    if (auto r = search_index::register_search_functions(*reader); !r) return std::unexpected(r.error());
    return reader;
  };
  return std::make_shared<Store>(std::move(*conn), std::move(open_reader));
}

// Idle readers kept for the next reads; more are opened when reads overlap.
constexpr std::size_t kIdleReadersKept = 4;

std::optional<sql::Connection> Store::take_reader() {
  if (!open_reader_) return std::nullopt;
  {
    std::lock_guard lock(readers_mutex_);
    if (!idle_readers_.empty()) {
      std::optional<sql::Connection> reader(std::move(idle_readers_.back()));
      idle_readers_.pop_back();
      return reader;
    }
  }
  auto opened = open_reader_();
  if (!opened) return std::nullopt;
  return std::optional<sql::Connection>(std::move(*opened));
}

void Store::give_back(sql::Connection reader) {
  std::lock_guard lock(readers_mutex_);
  if (idle_readers_.size() < kIdleReadersKept) idle_readers_.push_back(std::move(reader));
}

std::expected<std::shared_ptr<Store>, std::string> store_setup(const std::filesystem::path& path,
                                                               const RetentionReader& retention) {
  auto store = store_open(path);
  if (!store) return std::unexpected("databáza sa nedá otvoriť: " + store.error().debug());
  if (retention) {
    if (auto days = retention(**store); days && *days > 0) (void)bodies_prune_older(**store, *days);
  }
  return *store;
}

std::optional<std::string> retention_cutoff(std::int64_t now_ns, std::uint32_t days) {
  std::int64_t secs = now_ns / 1'000'000'000;
  std::int64_t nanos = now_ns % 1'000'000'000;
  if (nanos < 0) nanos += 1'000'000'000, --secs;
  secs -= static_cast<std::int64_t>(days) * 86'400;
  constexpr std::int64_t kYearOne = -62'135'596'800;  // 0001-01-01T00:00:00Z
  if (secs < kYearOne) return std::nullopt;
  return rfc3339_utc(secs, static_cast<std::uint32_t>(nanos));
}

Result<void> bodies_prune_older(Store& store, std::uint32_t days) {
  auto now = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch());
  auto cutoff = retention_cutoff(now.count(), days);
  if (!cutoff) return {};
  return store.with([&](sql::Connection& c) -> Result<void> {
    auto r = c.execute(
        "DELETE FROM bodies WHERE (account_id, folder, uid) IN (SELECT account_id, folder, uid FROM messages WHERE date < ?1)",
        *cutoff);
    if (!r) return std::unexpected(r.error());
    return {};
  });
}

}  // namespace pelinar::core
