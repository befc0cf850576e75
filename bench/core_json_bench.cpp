// The command argument reader (core::json::parse) beside nlohmann::json::parse on the same
// bytes. A message with a 25 MB attachment reaches the back end as one argument of about 35 MB,
// so the reader must keep up with nlohmann on large arguments. Four 8 MiB shapes: an
// attachment as base64 text, an attachment as an array of byte values, a long HTML body with
// Slovak letters and escapes, and a list of small records.
#include <benchmark/benchmark.h>

#include <random>
#include <string>

#include "pelinar/core/json.hpp"

using namespace pelinar::core;

namespace {

constexpr std::size_t kSize = 8u << 20;

std::string base64_argument() {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::mt19937 rng(1);
  std::string data;
  data.reserve(kSize);
  while (data.size() < kSize) data += kAlphabet[rng() % 64];
  return R"({"draft":{"to":["jana@firma.sk"],"subject":"Zmluva","attachments":[{"name":"zmluva.pdf","mime":)"
         R"("application/pdf","data":")" +
         data + R"("}]}})";
}

std::string byte_array_argument() {
  std::mt19937 rng(2);
  std::string out = R"({"name":"zmluva.pdf","bytes":[)";
  while (out.size() < kSize) out += std::to_string(rng() % 256) + ",";
  out += "0]}";
  return out;
}

std::string html_argument() {
  std::string body;
  while (body.size() < kSize)
    body += R"(<p style=\"color:#333\">Dobrý deň, posielam zmluvu č. 42 – prosím o podpis.\nĎakujem, Ján Kováč</p>\n)"
            R"(<div>\u00e1\u017e \ud83d\ude00 \"úvodzovky\" \\ spätná lomka\t</div>)";
  return R"({"html":")" + body + R"(","text":"","flags":[true,false,null,1.5,-7]})";
}

// Many small records, as lists of messages or contacts come back from the front end.
std::string records_argument() {
  std::string out = R"({"rows":[)";
  for (int i = 0; out.size() < kSize; ++i)
    out += R"({"account_id":"b1e2c3d4-0000-4000-8000-00000000000)" + std::to_string(i % 10) +
           R"(","folder":"INBOX","uid":)" + std::to_string(i) +
           R"(,"subject":"Faktúra č. )" + std::to_string(i) +
           R"(","from_name":"Ján Kováč","from_email":"jan@firma.sk","date":"2026-12-17T08:00:00+00:00",)"
           R"("seen":true,"flagged":false,"size":48213},)";
  out.back() = ']';
  return out + "}";
}

const std::string& argument(int shape) {
  static const std::string shapes[] = {base64_argument(), byte_array_argument(), html_argument(), records_argument()};
  return shapes[shape];
}

const char* shape_name(int shape) {
  static const char* names[] = {"base64", "byte_array", "html", "records"};
  return names[shape];
}

void BM_ArgumentReader(benchmark::State& state) {
  const std::string& text = argument(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto v = json::parse(text);
    if (!v) state.SkipWithError(v.error().message().c_str());
    benchmark::DoNotOptimize(v);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.SetLabel(shape_name(static_cast<int>(state.range(0))));
}
BENCHMARK(BM_ArgumentReader)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

void BM_Nlohmann(benchmark::State& state) {
  const std::string& text = argument(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(nlohmann::json::parse(text));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.SetLabel(shape_name(static_cast<int>(state.range(0))));
}
BENCHMARK(BM_Nlohmann)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

}  // namespace
