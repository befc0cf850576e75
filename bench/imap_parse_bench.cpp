// The IMAP response parser on a 5,000-message FETCH answer of the header-sync window
// (UID, FLAGS, RFC822.SIZE and the seven header fields as a literal), from memory.
//   - ParseFetchList: the collector alone (parse every response into FetchRecords).
//   - SessionReadAnswer: the whole answer path of UID FETCH over an in-memory stream (line
//     reading, bulk literal reads, finding the tagged completion, then the collector).
//   - LibetpanReference: libetpan's IMAP parser (when installed) on the same bytes, driven the way
//     its own commands do it (read the first line, then parse the response, literals included,
//     into its records) over an in-memory stream.
//   - Memcpy: copying the same bytes, the physical ceiling.
//   - SessionReadLargeLiteral: UID FETCH of one 35 MB message (two 13 MB attachments in base64)
//     over a stream whose reads bring at most one TLS record (16 KiB); MemcpyLargeLiteral copies
//     the same bytes in the same pieces, its floor.
// Counters: messages per second, bytes per second, heap allocations per message.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "pelinar/imap/client.hpp"

#ifdef PELINAR_HAVE_LIBETPAN
#include <libetpan/libetpan.h>
#endif

namespace {
std::atomic<std::size_t> g_allocs{0};
}

// Kept out of line: where GCC sees malloc's pointer reach operator delete, or new's reach free(),
// it warns of a mismatch that is none.
[[gnu::noinline]] void* operator new(std::size_t n) {
  g_allocs.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
[[gnu::noinline]] void operator delete(void* p) noexcept { std::free(p); }  // NOLINT
[[gnu::noinline]] void operator delete(void* p, std::size_t) noexcept { std::free(p); }

using namespace pelinar;

namespace {

constexpr int kMessages = 5000;

const std::string& answer() {
  static const std::string a = [] {
    std::string out;
    for (int i = 1; i <= kMessages; ++i) {
      std::string headers =
          "From: =?utf-8?q?Jana_Nov=C3=A1kov=C3=A1?= <jana.novakova" + std::to_string(i % 97) + "@example.sk>\r\n"
          "Subject: Re: Zápisnica zo stretnutia č. " + std::to_string(i) + " a ďalšie kroky\r\n"
          "Date: Tue, 5 Mar 2024 13:30:" + std::to_string(10 + i % 50) + " +0100\r\n"
          "Content-Type: multipart/alternative; boundary=\"b" + std::to_string(i) + "\"\r\n"
          "Message-ID: <" + std::to_string(1000000 + i) + ".mail@example.sk>\r\n"
          "In-Reply-To: <" + std::to_string(999999 + i) + ".mail@example.sk>\r\n"
          "References: <" + std::to_string(999998 + i) + ".mail@example.sk> <" + std::to_string(999999 + i) +
          ".mail@example.sk>\r\n\r\n";
      out += "* " + std::to_string(i) + " FETCH (UID " + std::to_string(10000 + i) + " FLAGS (" +
             (i % 3 ? "\\Seen" : "\\Seen \\Flagged") + ") RFC822.SIZE " + std::to_string(2000 + i * 7) +
             " BODY[HEADER.FIELDS (FROM SUBJECT DATE CONTENT-TYPE MESSAGE-ID IN-REPLY-TO REFERENCES)] {" +
             std::to_string(headers.size()) + "}\r\n" + headers + ")\r\n";
    }
    return out;
  }();
  return a;
}

class MemoryServer final : public core::Stream {
 public:
  explicit MemoryServer(std::string_view bytes, std::size_t max_read = SIZE_MAX) : bytes_(bytes), max_read_(max_read) {}
  core::IoResult<std::size_t> read(std::span<char> out) override {
    std::size_t n = std::min({out.size(), bytes_.size(), max_read_});
    std::memcpy(out.data(), bytes_.data(), n);
    bytes_.remove_prefix(n);
    return n;
  }
  core::IoResult<void> write_all(std::string_view) override { return {}; }

 private:
  std::string_view bytes_;
  std::size_t max_read_;
};

void report(benchmark::State& state, std::size_t allocs) {
  state.SetItemsProcessed(state.iterations() * kMessages);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(answer().size()));
  state.counters["allocs/msg"] = static_cast<double>(allocs) / static_cast<double>(state.iterations() * kMessages);
}

void ParseFetchList(benchmark::State& state) {
  auto bytes = std::make_shared<const std::string>(answer());
  std::size_t allocs = 0;
  for (auto _ : state) {
    std::vector<imap::UnsolicitedResponse> queue;
    std::size_t before = g_allocs.load();
    auto list = imap::parse_fetch_list(bytes, queue);
    allocs += g_allocs.load() - before;
    if (!list || list->size() != kMessages) state.SkipWithError("parse failed");
    benchmark::DoNotOptimize(list);
  }
  report(state, allocs);
}
BENCHMARK(ParseFetchList)->Unit(benchmark::kMillisecond);

void SessionReadAnswer(benchmark::State& state) {
  const std::string wire = answer() + "a1 OK Fetch completed.\r\n";
  std::size_t allocs = 0;
  for (auto _ : state) {
    std::size_t before = g_allocs.load();
    imap::Session s(std::make_unique<MemoryServer>(wire));
    auto list = s.uid_fetch("1:*", "(UID FLAGS RFC822.SIZE BODY.PEEK[HEADER.FIELDS (FROM SUBJECT)])");
    allocs += g_allocs.load() - before;
    if (!list || list->size() != kMessages) state.SkipWithError("read failed");
    benchmark::DoNotOptimize(list);
  }
  report(state, allocs);
}
BENCHMARK(SessionReadAnswer)->Unit(benchmark::kMillisecond);

#ifdef PELINAR_HAVE_LIBETPAN
struct MemoryLow {
  const char* p;
  std::size_t left;
};
ssize_t mem_read(mailstream_low* s, void* buf, std::size_t n) {
  auto* m = static_cast<MemoryLow*>(s->data);
  std::size_t k = std::min(n, m->left);
  std::memcpy(buf, m->p, k);
  m->p += k;
  m->left -= k;
  return static_cast<ssize_t>(k);
}
ssize_t mem_write(mailstream_low*, const void*, std::size_t n) { return static_cast<ssize_t>(n); }
int mem_close(mailstream_low*) { return 0; }
int mem_get_fd(mailstream_low*) { return -1; }
void mem_free(mailstream_low* s) { std::free(s); }
mailstream_low_driver memory_driver = {mem_read, mem_write, mem_close, mem_get_fd, mem_free,
                                       nullptr,  nullptr,   nullptr,   nullptr,    nullptr, nullptr};

void LibetpanReference(benchmark::State& state) {
  // No command goes out, so libetpan's current tag is still 0.
  const std::string wire = "* OK ready\r\n" + answer() + "0 OK Fetch completed.\r\n";
  std::size_t allocs = 0;
  for (auto _ : state) {
    std::size_t before = g_allocs.load();
    MemoryLow mem{wire.data(), wire.size()};
    mailstream* stream = mailstream_new(mailstream_low_new(&mem, &memory_driver), 8192);
    mailimap* imap = mailimap_new(0, nullptr);
    if (mailimap_connect(imap, stream) != MAILIMAP_NO_ERROR_NON_AUTHENTICATED) state.SkipWithError("greeting");
    mailimap_response* resp = nullptr;
    if (!mailimap_read_line(imap) || mailimap_parse_response(imap, &resp) != MAILIMAP_NO_ERROR)
      state.SkipWithError("libetpan parse failed");
    else if (clist_count(resp->rsp_cont_req_or_resp_data_list) != kMessages)
      state.SkipWithError("libetpan: wrong count");
    benchmark::DoNotOptimize(resp);
    if (resp) mailimap_response_free(resp);
    mailimap_free(imap);
    allocs += g_allocs.load() - before;  // C++ allocations only: libetpan allocates with malloc
  }
  report(state, allocs);
}
BENCHMARK(LibetpanReference)->Unit(benchmark::kMillisecond);
#endif

void Memcpy(benchmark::State& state) {
  const std::string& src = answer();
  std::string dst(src.size(), '\0');
  for (auto _ : state) {
    std::memcpy(dst.data(), src.data(), src.size());
    benchmark::ClobberMemory();
  }
  report(state, 0);
}
BENCHMARK(Memcpy)->Unit(benchmark::kMillisecond);

constexpr std::size_t kTlsRecord = 16384;

const std::string& large_literal() {
  static const std::string body = [] {
    std::string b = "Subject: prilohy\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n";
    for (int part = 0; part < 2; ++part) {
      b += "--b\r\nContent-Type: application/octet-stream\r\nContent-Transfer-Encoding: base64\r\n\r\n";
      for (std::size_t line = 0; line < 13200000 / 57; ++line) b += std::string(76, "QUJD"[line % 4]) + "\r\n";
    }
    return b + "--b--\r\n";
  }();
  return body;
}

void SessionReadLargeLiteral(benchmark::State& state) {
  const std::string& body = large_literal();
  const std::string wire = "* 1 FETCH (UID 7 BODY[] {" + std::to_string(body.size()) + "}\r\n" + body + ")\r\na1 OK done\r\n";
  for (auto _ : state) {
    imap::Session s(std::make_unique<MemoryServer>(wire, kTlsRecord));
    auto list = s.uid_fetch("7", "(UID BODY[])");
    if (!list || list->size() != 1) state.SkipWithError("read failed");
    benchmark::DoNotOptimize(list);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(wire.size()));
}
BENCHMARK(SessionReadLargeLiteral)->Unit(benchmark::kMillisecond);

void MemcpyLargeLiteral(benchmark::State& state) {
  const std::string& src = large_literal();
  std::string dst(src.size(), '\0');
  for (auto _ : state) {
    for (std::size_t at = 0; at < src.size(); at += kTlsRecord)
      std::memcpy(dst.data() + at, src.data() + at, std::min(kTlsRecord, src.size() - at));
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(src.size()));
}
BENCHMARK(MemcpyLargeLiteral)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
