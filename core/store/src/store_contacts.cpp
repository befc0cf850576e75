// The local address book: each source (the companion server, Google through it, every CardDAV
// account) replaces its whole set of rows at once; the front end searches them for completion.
#include "pelinar/core/json_struct.hpp"
#include "pelinar/core/store.hpp"
#include "pelinar/core/unicode_text.hpp"

namespace pelinar::core {

namespace {

// Files of older versions may lack the column; once it exists the statement fails, which is fine.
void add_companies_column(sql::Connection& c) {
  (void)c.execute_batch("ALTER TABLE contacts ADD COLUMN companies TEXT NOT NULL DEFAULT '[]'");
}

// A search reads this for every row it answers, so it goes straight to strings, no document.
std::vector<std::string> parse_companies(std::string_view text) {
  if (text == "[]") return {};
  return json::from_text<std::vector<std::string>>(text).value_or(std::vector<std::string>{});
}

}  // namespace

Result<ContactRow> read_contact_row(const sql::Row& row) {
  ContactRow c;
  auto companies = row.text(7);
  if (!companies) return std::unexpected(companies.error());
  c.companies = parse_companies(*companies);
  std::string* fields[] = {&c.id, &c.source, &c.name, &c.email, &c.phone, &c.company, &c.position};
  for (int i = 0; i < 7; ++i) {
    auto t = row.text(i);
    if (!t) return std::unexpected(t.error());
    *fields[i] = std::move(*t);
  }
  return c;
}

Result<std::pair<std::string, std::uint32_t>> read_source_count_row(const sql::Row& row) {
  auto source = row.text(0);
  if (!source) return std::unexpected(source.error());
  auto count = row.u32(1);
  if (!count) return std::unexpected(count.error());
  return std::pair{std::move(*source), *count};
}

Result<void> contacts_replace_source(Store& store, std::string_view source, const std::vector<ContactInput>& contacts) {
  return store.with([&](sql::Connection& c) {
    add_companies_column(c);
    return c.transaction([&](sql::Connection& c) -> Result<void> {
      if (auto r = c.execute("DELETE FROM contacts WHERE source = ?1", source); !r) return std::unexpected(r.error());
      // One statement for all rows: an address book of thousands of cards is imported at once.
      auto insert = c.prepare(
          "INSERT OR REPLACE INTO contacts (id, source, name, email, phone, company, position, companies) "
          "VALUES (?1,?2,?3,?4,?5,?6,?7,?8)");
      if (!insert) return std::unexpected(insert.error());
      for (const auto& k : contacts) {
        if (auto b = insert->bind_all(k.id, source, k.name, k.email, k.phone, k.company, k.position, k.companies); !b)
          return std::unexpected(b.error());
        if (auto r = insert->execute(); !r) return std::unexpected(r.error());
      }
      return {};
    });
  });
}

Result<std::uint32_t> contacts_total(Store& store) {
  return store.read([](sql::Connection& c) {
    return c.query_row("SELECT COUNT(*) FROM contacts", [](const sql::Row& r) { return r.u32(0); });
  });
}

Result<std::map<std::string, std::uint32_t>> contacts_count_by_source(Store& store) {
  return store.read([](sql::Connection& c) -> Result<std::map<std::string, std::uint32_t>> {
    auto st = c.prepare("SELECT source, COUNT(*) FROM contacts GROUP BY source");
    if (!st) return std::unexpected(st.error());
    std::map<std::string, std::uint32_t> counts;
    for (;;) {
      auto more = st->step();
      if (!more || !*more) break;
      if (auto pair = read_source_count_row(st->row())) counts.insert(std::move(*pair));
    }
    return counts;
  });
}

Result<std::vector<ContactRow>> contacts_search(Store& store, std::string_view q, std::uint32_t limit, bool all) {
  std::string pattern = "%" + std::string(unicode::trim(q)) + "%";
  std::string sql =
      "SELECT id, source, name, email, phone, company, position, companies FROM contacts WHERE (name LIKE ?1 OR "
      "email LIKE ?1 OR company LIKE ?1 OR companies LIKE ?1 OR phone LIKE ?1)";
  if (!all) sql += " AND email != ''";
  sql += " ORDER BY name LIMIT ?2";
  // A file that still lacks the column gets it first (on the writing connection); once it is
  // there, the search only reads, on a connection of its own, so it never waits for a writer.
  auto has_column = store.read([](sql::Connection& c) {
    return c.query_row("SELECT COUNT(*) FROM pragma_table_info('contacts') WHERE name = 'companies'",
                       [](const sql::Row& r) { return r.i64(0); });
  });
  if (!has_column || *has_column == 0) store.with([](sql::Connection& c) { add_companies_column(c); });
  return store.read([&](sql::Connection& c) { return c.query(sql, read_contact_row, pattern, limit); });
}

}  // namespace pelinar::core
