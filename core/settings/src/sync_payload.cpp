#include "pelinar/core/sync_payload.hpp"

#include <set>

#include "pelinar/core/sql.hpp"
#include "pelinar/core/unicode_text.hpp"

namespace pelinar::core {

json::Status profile_from_json(json::TextReader& in, Profile& out) { return json::read(in, out); }
json::Status account_from_json(json::TextReader& in, std::vector<Account>& out) { return json::read(in, out); }

std::expected<Blob, json::ParseError> blob_from_json(std::string_view bytes) { return json::from_text<Blob>(bytes); }
std::string blob_to_json(const Blob& blob) { return json::to_text(blob); }

namespace {

// Inserts the accounts whose lower-cased address no stored account has; the addresses are read
// once, before the first insert.
Result<void> insert_new_accounts(sql::Connection& c, const std::vector<Account>& accounts, bool pass_over_failures) {
  auto emails = c.query("SELECT email FROM accounts", [](const sql::Row& r) { return r.text(0); });
  if (!emails) return std::unexpected(emails.error());
  std::set<std::string> known;
  for (const auto& e : *emails) known.insert(unicode::to_lower(e));
  for (const auto& a : accounts) {
    if (known.contains(unicode::to_lower(a.email))) continue;
    if (auto r = account_insert_or_ignore(c, a); !r && !pass_over_failures) return r;
  }
  return {};
}

}  // namespace

Result<void> take_over_accounts(Store& store, const std::vector<Account>& accounts) {
  return store.with([&](sql::Connection& c) { return insert_new_accounts(c, accounts, false); });
}

Result<void> store_downloaded_profile(Store& store, const Profile& profile, const std::vector<Account>& accounts) {
  return store.with([&](sql::Connection& c) {
    return c.transaction([&](sql::Connection& c) -> Result<void> {
      if (auto saved = save_profile_unstamped(c, profile); !saved) return saved;
      return insert_new_accounts(c, accounts, true);
    });
  });
}

}  // namespace pelinar::core

namespace pelinar::core::json {

namespace {

constexpr std::string_view kVariants = "`tls` or `starttls`";

std::expected<Security, std::string> variant(const std::string& name) {
  if (name == "tls") return Security::Tls;
  if (name == "starttls") return Security::Starttls;
  return std::unexpected("unknown variant `" + name + "`, expected " + std::string(kVariants));
}

// The variant's name as a string, its error located just after it.
Status read_variant(TextReader& in, Security& out) {
  return detail::scalar(in, "variant identifier", [](unsigned char c) { return c == '"'; }, [&]() -> Status {
    in.eat();
    std::string name;
    if (auto r = in.parse_str(name); !r) return r;
    auto s = variant(name);
    if (!s) return std::unexpected(ParseError{std::move(s.error())});
    out = *s;
    return {};
  });
}

}  // namespace

Status Codec<Security>::read(TextReader& in, Security& out) {
  auto p = in.parse_whitespace();
  if (!p) return std::unexpected(in.peek_error("EOF while parsing a value"));
  if (*p == '"') return read_variant(in, out);
  if (*p != '{') return std::unexpected(in.peek_invalid_type("string or map"));
  // {"tls": null}
  if (auto d = in.enter(); !d) return d;
  in.eat();
  Security s{};
  Status r = read_variant(in, s);
  if (r) r = in.parse_object_colon();
  if (r) {
    r = detail::scalar(in, "unit", [](unsigned char c) { return c == 'n'; }, [&]() -> Status {
      in.eat();
      return in.parse_ident("ull");
    });
  }
  in.leave();
  if (!r) return r;
  auto q = in.parse_whitespace();
  if (!q) return std::unexpected(in.error("EOF while parsing an object"));
  if (*q != '}') return std::unexpected(in.error("expected value"));
  in.eat();
  out = s;
  return {};
}

std::expected<void, std::string> Codec<Security>::read(const Value& v, Security& out) {
  if (v.is_string()) {
    auto s = variant(v.get_ref<const std::string&>());
    if (!s) return std::unexpected(s.error());
    out = *s;
    return {};
  }
  if (v.is_object()) {
    if (v.size() != 1) return std::unexpected("invalid value: map, expected map with a single key");
    auto s = variant(v.begin().key());
    if (!s) return std::unexpected(s.error());
    if (!v.begin().value().is_null()) return std::unexpected(invalid_type(v.begin().value(), "unit"));
    out = *s;
    return {};
  }
  return std::unexpected(invalid_type(v, "string or map"));
}

}  // namespace pelinar::core::json
