// The outbox: messages waiting to be sent later, in send-time order.
#include "pelinar/core/store.hpp"
#include "pelinar/core/store_outbox.hpp"

namespace pelinar::core {

namespace {

// Columns are read by position, so the SELECT lists in outbox_all and outbox_find must keep this
// order. The first failed read stays in `r` and turns the later reads into no-ops, so the caller
// gets that first error and never a half-filled row.
Result<OutboxRow> read_outbox_row(const sql::Row& row) {
  OutboxRow o;
  Result<void> r;
  auto text = [&](int index, std::string& out) {
    if (!r) return;
    if (auto t = row.text(index)) out = std::move(*t);
    else r = std::unexpected(t.error());
  };
  auto integer = [&](int index, std::int64_t& out) {
    if (!r) return;
    if (auto v = row.i64(index)) out = *v;
    else r = std::unexpected(v.error());
  };
  integer(0, o.id);
  text(1, o.account_id);
  text(2, o.message);
  // The one nullable column bypasses the helpers, so it needs its own check of `r`; without it, a
  // failure here could replace an earlier error.
  if (r) {
    if (auto t = row.opt_text(3)) o.sent_folder = std::move(*t);
    else r = std::unexpected(t.error());
  }
  text(4, o.send_at);
  text(5, o.status);
  text(6, o.error);
  integer(7, o.pokusy);
  text(8, o.created_at);
  if (!r) return std::unexpected(r.error());
  return o;
}

}  // namespace

Result<std::int64_t> outbox_insert(Store& store, std::string_view account_id, std::string_view message,
                                   const std::optional<std::string>& sent_folder, std::string_view send_at) {
  return store.with([&](sql::Connection& c) -> Result<std::int64_t> {
    // Columns not named here, such as status and pokusy, start from the table's defaults.
    auto r = c.execute("INSERT INTO outbox (account_id, message, sent_folder, send_at) VALUES (?1,?2,?3,?4)", account_id,
                       message, sent_folder, send_at);
    if (!r) return std::unexpected(r.error());
    // The row id belongs to the connection, so it is read inside the same callback, before another
    // insert can replace it.
    return c.last_insert_rowid();
  });
}

Result<std::vector<OutboxRow>> outbox_all(Store& store) {
  return store.read([](sql::Connection& c) {
    return c.query(
        "SELECT id, account_id, message, sent_folder, send_at, status, error, pokusy, created_at FROM outbox ORDER BY send_at",
        read_outbox_row);
  });
}

// An unknown id is a success holding an empty optional; an error means that the query itself
// failed.
Result<std::optional<OutboxRow>> outbox_find(Store& store, std::int64_t id) {
  return store.read([&](sql::Connection& c) -> Result<std::optional<OutboxRow>> {
    auto rows = c.query(
        "SELECT id, account_id, message, sent_folder, send_at, status, error, pokusy, created_at FROM outbox WHERE id=?1",
        read_outbox_row, id);
    if (!rows) return std::unexpected(rows.error());
    if (rows->empty()) return std::optional<OutboxRow>{};
    return std::optional<OutboxRow>(std::move(rows->front()));
  });
}

// Leaves the message text unread. Nothing is filtered by time or status, so the caller must decide
// which rows are due.
Result<std::vector<OutboxDue>> outbox_due_columns(Store& store) {
  return store.read([](sql::Connection& c) {
    return c.query("SELECT id, send_at, status, pokusy FROM outbox ORDER BY send_at",
                   [](const sql::Row& row) -> Result<OutboxDue> {
                     OutboxDue d;
                     auto id = row.i64(0);
                     if (!id) return std::unexpected(id.error());
                     auto send_at = row.text(1);
                     if (!send_at) return std::unexpected(send_at.error());
                     auto status = row.text(2);
                     if (!status) return std::unexpected(status.error());
                     auto pokusy = row.i64(3);
                     if (!pokusy) return std::unexpected(pokusy.error());
                     return OutboxDue{*id, std::move(*send_at), std::move(*status), *pokusy};
                   });
  });
}

// Sets or clears the mark that outbox_fail_interrupted looks for. An id without a row changes
// nothing and still succeeds.
Result<void> outbox_mark_in_flight(Store& store, std::int64_t id, bool in_flight) {
  return store.with([&](sql::Connection& c) -> Result<void> {
    if (auto r = c.execute("UPDATE outbox SET odosiela_sa=?2 WHERE id=?1", id, std::int64_t{in_flight ? 1 : 0}); !r)
      return std::unexpected(r.error());
    return {};
  });
}

// Cannot tell a send still running from an abandoned one, so call it only while nothing is being
// sent. Clearing the mark keeps a second call from counting the same rows again.
Result<std::int64_t> outbox_fail_interrupted(Store& store, std::string_view error, std::int64_t attempt_limit) {
  return store.with([&](sql::Connection& c) -> Result<std::int64_t> {
    // MAX lifts the count to at least the limit: with a limit of 5, pokusy 1 becomes 5, while 7
    // becomes 8.
    auto r = c.execute(
        "UPDATE outbox SET status='chyba', error=?1, pokusy=MAX(pokusy+1, ?2), odosiela_sa=0 WHERE odosiela_sa=1", error,
        attempt_limit);
    if (!r) return std::unexpected(r.error());
    return *r;
  });
}

// Deletes the row whatever its status or in-flight mark; an id already gone is also a success.
Result<void> outbox_delete(Store& store, std::int64_t id) {
  return store.with([&](sql::Connection& c) -> Result<void> {
    if (auto r = c.execute("DELETE FROM outbox WHERE id=?1", id); !r) return std::unexpected(r.error());
    return {};
  });
}

}  // namespace pelinar::core
