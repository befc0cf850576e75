#include "pelinar/core/sync_payload.hpp"

#include <set>

#include "pelinar/core/unicode_text.hpp"

namespace pelinar::core {

json::Status profile_from_json(json::TextReader& in, Profile& out) { return json::read(in, out); }
json::Status account_from_json(json::TextReader& in, std::vector<Account>& out) { return json::read(in, out); }

std::expected<Blob, json::ParseError> blob_from_json(std::string_view bytes) { return json::from_text<Blob>(bytes); }
std::string blob_to_json(const Blob& blob) { return json::to_text(blob); }

Result<void> take_over_accounts(Store& store, const std::vector<Account>& accounts) {
  auto stored = accounts_all(store);
  if (!stored) return std::unexpected(stored.error());
  std::set<std::string> known;
  for (const auto& a : *stored) known.insert(unicode::to_lower(a.email));
  for (const auto& a : accounts) {
    if (known.contains(unicode::to_lower(a.email))) continue;
    if (auto r = account_insert_or_ignore(store, a); !r) return r;
  }
  return {};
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
