// Parse throughput: verify_sender over a generated mailbox of mixed messages (plain text,
// multipart/alternative, related with inline images, mixed with base64 attachments, Latin-2 and
// Windows-1250 bodies, long header blocks with authentication results), reported as bytes/s and
// messages/s. Beside it, the ceiling: GMime alone on the same bytes (construct the message and
// walk every part), which any parse step built on GMime pays; and GMime decoding every leaf.
//
//   mime_parse_bench --benchmark_filter=Parse
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include <gmime/gmime.h>

#include "mixed_mailbox.hpp"
#include "pelinar/core/mime.hpp"

namespace {

const std::vector<std::string>& corpus() {
  static const std::vector<std::string> c = pelinar::bench::mixed_mailbox();
  return c;
}

std::size_t total_bytes() {
  std::size_t n = 0;
  for (const auto& m : corpus()) n += m.size();
  return n;
}

void BM_ParseVerifySender(benchmark::State& state) {
  pelinar::core::ensure_gmime();
  for (auto _ : state) {
    for (const auto& m : corpus()) benchmark::DoNotOptimize(pelinar::core::verify_sender(m, 1));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * total_bytes()));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * corpus().size()));
}
BENCHMARK(BM_ParseVerifySender)->Unit(benchmark::kMillisecond);

// GMime alone on the same bytes: construct the message and walk its parts; with `decode`, also
// decode every leaf (more than the parse step does: it decodes only bodies and attachments).
void gmime_walk(benchmark::State& state, bool decode) {
  pelinar::core::ensure_gmime();
  for (auto _ : state) {
    for (const auto& m : corpus()) {
      GMimeStream* stream = g_mime_stream_mem_new_with_buffer(m.data(), m.size());
      GMimeParser* parser = g_mime_parser_new_with_stream(stream);
      GMimeMessage* msg = g_mime_parser_construct_message(parser, nullptr);
      if (msg) {
        GMimePartIter* it = g_mime_part_iter_new(GMIME_OBJECT(msg));
        do {
          GMimeObject* part = g_mime_part_iter_get_current(it);
          if (decode && part && GMIME_IS_PART(part)) {
            GMimeStream* null = g_mime_stream_null_new();
            if (GMimeDataWrapper* content = g_mime_part_get_content(GMIME_PART(part)))
              g_mime_data_wrapper_write_to_stream(content, null);
            g_object_unref(null);
          }
        } while (g_mime_part_iter_next(it));
        g_mime_part_iter_free(it);
        g_object_unref(msg);
      }
      g_object_unref(parser);
      g_object_unref(stream);
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * total_bytes()));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * corpus().size()));
}
void BM_ParseGMimeWalk(benchmark::State& state) { gmime_walk(state, false); }
void BM_ParseGMimeWalkDecodeAll(benchmark::State& state) { gmime_walk(state, true); }
BENCHMARK(BM_ParseGMimeWalk)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseGMimeWalkDecodeAll)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
