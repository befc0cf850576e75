// Reading account rows (the mapping's tolerances) and taking over accounts from another
// device; neither touches the vault.
#include <gtest/gtest.h>

#include "pelinar/core/accounts.hpp"
#include "store_test_util.hpp"

using namespace pelinar;

namespace {

class AccountRows : public test::StoreTest {};

TEST_F(AccountRows, MappingToleratesOddStoredValues) {
  exec(R"(INSERT INTO accounts (id,name,email,imap_host,imap_port,imap_security,smtp_host,smtp_port,smtp_security,
          username,color,created_at,auth) VALUES
          ('a','A','a@x','ia',66529,'STARTTLS','sa',587,'starttls','ua','#000','2026-01-01 00:00:00','heslo'),
          ('b','B','b@x','ib',993,'ssl','sb',65536,'',  'ub','#111','2026-01-02 00:00:00','iné'))");
  auto all = core::accounts_all(*store);
  ASSERT_TRUE(all) << all.error().display();
  ASSERT_EQ(all->size(), 2u);
  const auto& a = (*all)[0];
  EXPECT_EQ(a.imap_port, 993) << "ports keep the low 16 bits";
  EXPECT_EQ(a.imap_security, core::Security::Tls) << "only the exact text starttls is STARTTLS";
  EXPECT_EQ(a.smtp_security, core::Security::Starttls);
  const auto& b = (*all)[1];
  EXPECT_EQ(b.smtp_port, 0);
  EXPECT_EQ(b.imap_security, core::Security::Tls);
  EXPECT_EQ(b.auth, "iné");
  EXPECT_FALSE(b.uses_google());
  EXPECT_EQ(core::account_get(*store, "nikto").value(), std::nullopt);
  EXPECT_TRUE(core::accounts_all(*store).has_value());
}

TEST_F(AccountRows, ARowThatDoesNotMapFailsTheWholeList) {
  exec(R"(INSERT INTO accounts (id,name,email,imap_host,imap_port,imap_security,smtp_host,smtp_port,smtp_security,
          username) VALUES ('a','A','a@x','ia','x993','tls','sa',465,'tls','u'))");
  auto all = core::accounts_all(*store);
  ASSERT_FALSE(all);
  EXPECT_EQ(all.error().display(), "databáza: Invalid column type Text at index: 4, name: imap_port");
}

TEST_F(AccountRows, EmptyTableListsNothing) { EXPECT_TRUE(core::accounts_all(*store).value().empty()); }

TEST_F(AccountRows, InsertOrIgnoreKeepsAnExistingRow) {
  core::Account synced{"id-1", "Jana", "jana@firma.sk", "imap.firma.sk", 993, core::Security::Tls, "smtp.firma.sk",
                       465, core::Security::Tls, "jana", "#C4362C", "1999-01-01 00:00:00", "google"};
  ASSERT_TRUE(core::account_insert_or_ignore(*store, synced));
  auto stored = core::account_get(*store, "id-1").value().value();
  EXPECT_EQ(stored.auth, "google");
  EXPECT_NE(stored.created_at, "1999-01-01 00:00:00") << "a new row gets the time of this insert";
  core::Account changed = synced;
  changed.name = "Iná";
  ASSERT_TRUE(core::account_insert_or_ignore(*store, changed));
  EXPECT_EQ(core::account_get(*store, "id-1").value().value(), stored);
}

}  // namespace
