// The outbox: messages waiting to be sent later, in send-time order.
#include "pelinar/core/store.hpp"

namespace pelinar::core {

namespace {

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

json::Ordered outbox_row_json(const OutboxRow& r) {
  json::Ordered o = json::Ordered::object();
  o["id"] = r.id;
  o["account_id"] = r.account_id;
  o["message"] = r.message;
  o["sent_folder"] = r.sent_folder ? json::Ordered(*r.sent_folder) : json::Ordered(nullptr);
  o["send_at"] = r.send_at;
  o["status"] = r.status;
  o["error"] = r.error;
  o["pokusy"] = r.pokusy;
  o["created_at"] = r.created_at;
  return o;
}

Result<std::int64_t> outbox_insert(Store& store, std::string_view account_id, std::string_view message,
                                   const std::optional<std::string>& sent_folder, std::string_view send_at) {
  return store.with([&](sql::Connection& c) -> Result<std::int64_t> {
    auto r = c.execute("INSERT INTO outbox (account_id, message, sent_folder, send_at) VALUES (?1,?2,?3,?4)", account_id,
                       message, sent_folder, send_at);
    if (!r) return std::unexpected(r.error());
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

Result<std::optional<OutboxRow>> outbox_find(Store& store, std::int64_t id) {
  auto all = outbox_all(store);
  if (!all) return std::unexpected(all.error());
  for (auto& row : *all)
    if (row.id == id) return std::optional<OutboxRow>(std::move(row));
  return std::optional<OutboxRow>{};
}

Result<void> outbox_delete(Store& store, std::int64_t id) {
  return store.with([&](sql::Connection& c) -> Result<void> {
    if (auto r = c.execute("DELETE FROM outbox WHERE id=?1", id); !r) return std::unexpected(r.error());
    return {};
  });
}

}  // namespace pelinar::core
