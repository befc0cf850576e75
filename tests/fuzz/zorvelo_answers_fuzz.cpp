// Fuzzes what the companion server can send us: the strict readers of its records, the error
// text built from an error answer, the token cache text and the address normaliser. No input may
// crash them; an error text is at most 200 characters of message behind its frame; a record that
// reads writes out and reads back the same; an accepted address keeps its scheme and loses its
// trailing "/".
//
// The first byte picks the reader, the rest is the input.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <type_traits>

#include "pelinar/core/unicode_text.hpp"
#include "pelinar/core/zorvelo_accounts.hpp"
#include "pelinar/core/zorvelo_connection.hpp"
#include "pelinar/core/zorvelo_google_token.hpp"
#include "pelinar/core/zorvelo_identity.hpp"
#include "pelinar/core/zorvelo_signatures.hpp"

#include "fuzz_check.hpp"

using namespace pelinar::core;

namespace {

HttpResponse answer(int status, std::string_view body) {
  HttpResponse r;
  r.status = status;
  r.body = std::string(body);
  return r;
}

template <class T>
void read_record(std::string_view body) {
  auto r = read_zorvelo_answer<T>(answer(200, body));
  if (!r) {
    FUZZ_CHECK(r.error().starts_with("Failed to read JSON: "));
    return;
  }
  // The identity goes out with every company named (a name read as missing is never written).
  if constexpr (std::is_same_v<T, ZorveloJa>)
    for (auto& f : r->firmy)
      if (!f.nazov.value) f.nazov.value = "Firma";
  std::string once = json::to_text(*r);
  auto back = json::from_text<T>(once);
  FUZZ_CHECK(back.has_value());
  FUZZ_CHECK(json::to_text(*back) == once);
}

void error_text(std::string_view body) {
  std::string text = zorvelo_http_error(answer(400, body)).display();
  FUZZ_CHECK(text.starts_with("Zorvelo 400: "));
  std::string_view message = std::string_view(text).substr(13);
  FUZZ_CHECK(unicode::is_valid_utf8(message));
  FUZZ_CHECK(unicode::char_count(message) <= 200);
}

void address(std::string_view typed) {
  auto base = normalize_zorvelo_url(typed);
  if (!base) return;
  FUZZ_CHECK(base->starts_with("https://") || base->starts_with("http://"));
  FUZZ_CHECK(!base->ends_with("/"));
}

void cache(std::string_view text) {
  auto c = cache_from_json(text);
  if (!c) return;
  auto back = cache_from_json(cache_to_json(*c));
  FUZZ_CHECK(back.has_value() && *back == *c);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 9) {
    case 0: read_record<ZorveloJa>(input); break;
    case 1: read_record<ZorveloSparovanie>(input); break;
    case 2: read_record<std::vector<ZorveloUcet>>(input); break;
    case 3: read_record<std::vector<ZorveloUcetPrehlad>>(input); break;
    case 4: read_record<std::vector<ZorveloPodpis>>(input); break;
    case 5: read_record<NahratieVysledok>(input); break;
    case 6: error_text(input); break;
    case 7: address(input); break;
    case 8: cache(input); break;
  }
  return 0;
}
