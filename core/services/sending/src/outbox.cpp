/*
 * Queues messages for a later time and makes single send attempts on them. A row enters through
 * outbox_send_later and is deleted after a successful send or a cancellation; a failed attempt
 * puts it back with a later send_at and a higher pokusy. send_outbox_item claims nothing itself:
 * its caller must hold the row in OutboxClaims, as outbox_send_now does, or two paths could send
 * the same message at once.
 */
#include "pelinar/core/outbox.hpp"

#include "pelinar/core/outbox_claims.hpp"
#include "pelinar/core/profile.hpp"
#include "pelinar/core/rfc3339.hpp"
#include "pelinar/core/store_outbox.hpp"

namespace pelinar::core {

namespace {

Result<void> record_failure(Store& store, std::int64_t id, const std::string& error) {
  // The delay counts from the moment of the failure, not from the time the row was due.
  std::string next = outbox_time_text(std::chrono::system_clock::now() + kOutboxRetryDelay);
  return store.with([&](sql::Connection& c) -> Result<void> {
    auto r = c.execute("UPDATE outbox SET status=?2, error=?3, pokusy=pokusy+1, send_at=?4 WHERE id=?1", id,
                       std::string_view("chyba"), error, next);
    if (!r) return std::unexpected(r.error());
    return {};
  });
}

// The message went out but the row could not be deleted: keep it from being taken again.
void mark_sent(Store& store, std::int64_t id) {
  // The tombstone comes first because it needs no database, which has just failed to delete the
  // row and may refuse this update too. try_claim turns a tombstoned id away, and the status makes
  // outbox_row_due answer false.
  OutboxClaims::process().add_tombstone(id);
  (void)store.with([&](sql::Connection& c) { return c.execute("UPDATE outbox SET status='odoslane' WHERE id=?1", id); });
}

}  // namespace

std::string outbox_time_text(std::chrono::system_clock::time_point t) { return rfc3339_utc(t); }

Result<std::int64_t> outbox_send_later(Store& store, std::string_view account_id, const Outgoing& message,
                                       const std::optional<std::string>& sent_folder, std::string_view send_at) {
  auto account = account_get(store, account_id);
  if (!account) return std::unexpected(account.error());
  if (!*account) return std::unexpected(CoreError::other("účet neexistuje"));
  // Parsing the time and writing it out again gives the one UTC form that the byte-wise due test
  // relies on: 10:00 at offset +02:00 is stored as 08:00 UTC.
  auto when = parse_rfc3339(send_at);
  if (!when) return std::unexpected(CoreError::other("čas: " + when.error()));
  return outbox_insert(store, account_id, outgoing_to_json(message), sent_folder, outbox_time_text(*when));
}

Result<std::vector<OutboxItem>> outbox_items(Store& store) {
  auto rows = outbox_all(store);
  if (!rows) return std::unexpected(rows.error());
  std::vector<OutboxItem> items;
  items.reserve(rows->size());
  for (const auto& r : *rows) {
    OutboxItem item{r.id, r.account_id, {}, {}, r.send_at, r.status, r.error, r.pokusy};
    // A row whose stored message cannot be parsed is still listed, with empty recipients and
    // subject.
    if (auto m = parse_outgoing(r.message)) {
      item.to = std::move(m->to);
      item.subject = std::move(m->subject);
    }
    items.push_back(std::move(item));
  }
  return items;
}

Result<std::optional<Outgoing>> outbox_cancel(Store& store, std::int64_t id) {
  auto& claims = OutboxClaims::process();
  (void)claims.wait_and_claim(id);  // a send under way finishes first
  OutboxClaim claim(claims, id);
  auto row = outbox_find(store, id);
  if (!row) return std::unexpected(row.error());
  // Deleted before the row is looked at, so an unparsable message leaves the queue too; the caller
  // then gets none, as for an unknown id. A failed read returns earlier and deletes nothing.
  if (auto d = outbox_delete(store, id); !d) return std::unexpected(d.error());
  if (!*row) return std::optional<Outgoing>();
  auto message = parse_outgoing((*row)->message);
  if (!message) return std::optional<Outgoing>();
  return std::optional<Outgoing>(std::move(*message));
}

Result<void> outbox_send_now(Store& store, std::int64_t id, const SendMessageOptions& options) {
  auto& claims = OutboxClaims::process();
  // wait_and_claim does not look at tombstones, so without this test a sent row that could not be
  // deleted would be claimed below and sent again.
  if (claims.is_tombstone(id)) return {};  // it went out already
  if (!claims.try_claim(id)) {
    // Another path holds the row: wait for it; the outcome of its attempt is ours.
    if (auto outcome = claims.wait_and_claim(id)) {
      // The wait ended with this call holding the claim and no guard object exists yet, so it is
      // given back by hand; otherwise the next waiter for this id would block.
      claims.release(id);
      if (outcome->sent) return {};
      return std::unexpected(CoreError::other(outcome->error));
    }
    // It made no attempt (a cancellation): go on, holding the row now.
  }
  OutboxClaim claim(claims, id);
  auto row = outbox_find(store, id);
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::unexpected(CoreError::other("správa vo fronte nie je"));
  auto r = send_outbox_item(store, **row, options);
  claim.set_outcome(r ? OutboxOutcome{true, {}} : OutboxOutcome{false, r.error().display()});
  return r;
}

Result<std::int64_t> outbox_recover_interrupted(Store& store) {
  return outbox_fail_interrupted(store, kOutboxInterruptedError, kOutboxAttemptLimit);
}

Result<void> send_outbox_item(Store& store, const OutboxRow& row, const SendMessageOptions& options,
                              const OutboxStepObserver& on_step) {
  auto reached = [&on_step](std::string_view step) {
    if (on_step) on_step(step);
  };
  bool marked = false;
  SendingOptions sending = options.sending;
  // The mark is set just before DATA, so a failure while building, connecting or logging in leaves
  // the row unmarked, and a mark that cannot be written ends the send. This replaces any
  // before_data of the caller's, hence the copy of the options.
  sending.smtp.before_data = [&]() -> Result<void> {
    if (auto m = outbox_mark_in_flight(store, row.id, true); !m) return m;
    marked = true;
    return {};
  };
  // Each error returned from here, a missing account or an unreadable message included, counts as
  // an attempt and moves send_at.
  auto attempt = [&]() -> Result<std::string> {
    auto account = account_get(store, row.account_id);
    if (!account) return std::unexpected(account.error());
    if (!*account) return std::unexpected(CoreError::other("účet neexistuje"));
    auto message = parse_outgoing(row.message);
    if (!message) return std::unexpected(CoreError::other(message.error().message()));
    reached("pred-odoslanim");
    auto bytes = build_and_send_message(**account, *message, sending);
    if (!bytes) return std::unexpected(bytes.error());
    reached("po-odoslani");
    file_sent_copy(**account, row.sent_folder, *bytes, options.imap);
    reached("po-kopii");
    return std::string();
  };
  auto sent = attempt();
  if (!sent) {
    if (auto u = record_failure(store, row.id, sent.error().display()); !u) return std::unexpected(u.error());
    // Cleared after the failure is on the row: a kill in between leaves it for the start-up rule.
    if (marked) (void)outbox_mark_in_flight(store, row.id, false);
    return std::unexpected(sent.error());
  }
  // The message is out by now, so a failed deletion must not go through record_failure, which
  // would schedule a second send.
  if (auto d = outbox_delete(store, row.id); !d) {
    mark_sent(store, row.id);
    return std::unexpected(d.error());
  }
  return {};
}

}  // namespace pelinar::core
