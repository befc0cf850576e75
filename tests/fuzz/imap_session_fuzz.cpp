// libFuzzer target: a whole IMAP session against arbitrary server bytes — the answer reader
// (line reading, literals read in bulk, tagged completion) and every collector (FETCH, SELECT,
// STATUS, LIST, SEARCH, EXPUNGE, CAPABILITY), the streaming header fetch with a literal cap and
// the message rows built from its records, the authentication exchange and APPEND.
// The first input byte picks the read chunk size, so buffering boundaries move too.
// Properties: no crash or undefined behaviour; every FETCH record's data lies inside the answer
// it came from; after a failure other than NO/BAD the session is not used again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "pelinar/imap/client.hpp"
#include "pelinar/imap/header_sync.hpp"

using namespace pelinar;

namespace {

class MemoryServer final : public core::Stream {
 public:
  MemoryServer(std::string_view bytes, std::size_t chunk) : bytes_(bytes), chunk_(chunk) {}
  core::IoResult<std::size_t> read(std::span<char> out) override {
    std::size_t n = std::min({out.size(), chunk_, bytes_.size()});
    std::copy_n(bytes_.data(), n, out.data());
    bytes_.remove_prefix(n);
    return n;
  }
  core::IoResult<void> write_all(std::string_view) override { return {}; }

 private:
  std::string_view bytes_;
  std::size_t chunk_;
};

void touch(std::string_view v) {
  if (v.empty()) return;
  volatile char sink = v.front();
  sink = v.back();
  (void)sink;
}

// Continue after a result: only NO and BAD leave the session usable.
template <class T>
bool usable(const imap::ImapResult<T>& r) {
  if (r) return true;
  (void)r.error().text();
  return r.error().kind == imap::ImapError::Kind::No || r.error().kind == imap::ImapError::Kind::Bad;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::size_t chunk = 1 + data[0] % 64;
  imap::Session s(std::make_unique<MemoryServer>(
      std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1), chunk));
  std::string greeting;
  if (!s.read_line(greeting)) return 0;

  auto fetch = s.uid_fetch("1:*", "(UID FLAGS RFC822.SIZE BODY.PEEK[])");
  if (fetch)
    for (const auto& rec : *fetch)
      for (const auto& it : rec.items) {
        touch(it.data.raw());
        touch(it.raw);
        touch(it.section);
      }
  if (!usable(fetch)) return 0;
  auto headers = s.fetch_each(
      "1:*", imap::kHeaderFetchItems,
      [](const imap::FetchRecord& rec) {
        auto row = imap::message_row_from_record("a", "INBOX", rec);
        if (row) touch(row->subject), touch(row->date), touch(row->thread_id);
      },
      4096);
  if (!usable(headers)) return 0;
  auto sel = s.select("INBOX");
  if (!usable(sel)) return 0;
  auto st = s.status("INBOX", "(UNSEEN MESSAGES)");
  if (!usable(st)) return 0;
  auto list = s.list(std::nullopt, "*");
  if (!usable(list)) return 0;
  auto search = s.uid_search("ALL");
  if (!usable(search)) return 0;
  auto ex = s.expunge();
  if (!usable(ex)) return 0;
  auto caps = s.capability();
  if (!usable(caps)) return 0;
  auto auth = s.authenticate("XOAUTH2", [](std::string_view ch) { return std::string(ch) + "x"; });
  if (!usable(auth)) return 0;
  auto app = s.append("Sent", "(\\Seen)", "Subject: x\r\n\r\nbody");
  if (!usable(app)) return 0;
  (void)imap::appended_uid(s.completion_code());
  (void)s.logout();
  return 0;
}
