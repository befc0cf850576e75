// Fuzzes what the companion's mail, calendar, bell and contacts read and build: the readers of the
// thread list, one thread, the mailboxes, the send's answer, the calendar, a work item, the bell,
// the address book and the relayed Google contacts, the notification mark, the request-target
// encoder and the attachment address check. No input may crash them; a record that reads writes
// out and reads back the same; an encoded target holds no byte the URL standard encodes in a
// query, keeps every input byte as itself or its escape, and encodes to itself again; an address
// accepted under a base begins with the base and "/".
//
// The first byte picks the reader, the rest is the input (for the address check: base, a NUL,
// then the address).
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "fuzz_check.hpp"
#include "pelinar/core/zorvelo_attachment.hpp"
#include "pelinar/core/zorvelo_calendar.hpp"
#include "pelinar/core/zorvelo_contacts.hpp"
#include "pelinar/core/zorvelo_connection.hpp"
#include "pelinar/core/zorvelo_mail.hpp"

using namespace pelinar::core;

namespace {

template <class T>
void read_record(std::string_view body) {
  HttpResponse r;
  r.status = 200;
  r.body = std::string(body);
  auto record = read_zorvelo_answer<T>(r);
  if (!record) {
    FUZZ_CHECK(record.error().starts_with("Failed to read JSON: "));
    return;
  }
  std::string once = json::to_text(*record);
  auto back = json::from_text<T>(once);
  FUZZ_CHECK(back.has_value());
  FUZZ_CHECK(json::to_text(*back) == once);
}

void target(std::string_view raw) {
  std::string encoded = zorvelo_target_encode(raw);
  for (unsigned char c : encoded) FUZZ_CHECK(c > 0x20 && c < 0x7F && c != '"' && c != '<' && c != '>' && c != '\'');
  // Every input byte is there, as itself or as its escape, in order.
  std::size_t at = 0;
  for (unsigned char c : raw) {
    FUZZ_CHECK(at < encoded.size());
    if (encoded[at] == static_cast<char>(c)) {
      ++at;
      continue;
    }
    char escape[4];
    std::snprintf(escape, sizeof escape, "%%%02X", c);
    FUZZ_CHECK(std::string_view(encoded).substr(at, 3) == escape);
    at += 3;
  }
  FUZZ_CHECK(at == encoded.size());
  FUZZ_CHECK(zorvelo_target_encode(encoded) == encoded);
}

void attachment_address(std::string_view input) {
  std::size_t nul = input.find('\0');
  if (nul == std::string_view::npos) return;
  std::string_view base = input.substr(0, nul), url = input.substr(nul + 1);
  if (!zorvelo_url_under_base(url, base)) return;
  FUZZ_CHECK(url.starts_with(base) && url.size() > base.size() && url[base.size()] == '/');
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 12) {
    case 0: read_record<ZorveloVlaknoDetail>(input); break;
    case 1: read_record<std::vector<ZorveloVlakno>>(input); break;
    case 2: read_record<std::vector<ZorveloPostaUcet>>(input); break;
    case 3: read_record<PostaOdoslane>(input); break;
    case 4: target(input); break;
    case 5: attachment_address(input); break;
    case 6: read_record<ZorveloKalendar>(input); break;
    case 7: read_record<ZorveloPolozka>(input); break;
    case 8: read_record<ZorveloNotifikacie>(input); break;
    case 9: (void)notification_mark(input); break;
    case 10: read_record<ZorveloKontakty>(input); break;
    case 11: read_record<GoogleKontakty>(input); break;
  }
  return 0;
}
