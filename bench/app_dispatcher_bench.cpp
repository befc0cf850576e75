// What routing a call through the dispatcher costs: the name lookup, reading the arguments and
// answering, on the calling thread (Sync), through the blocking pool (Async), and for an unknown
// name. The table holds every registered command, as in the program.
#include <benchmark/benchmark.h>

#include <atomic>
#include <future>

#include "pelinar/app/commands.hpp"

using namespace pelinar;

namespace {

struct Fixture {
  Fixture() {
    app::register_commands(dispatcher);
    dispatcher.add({"bench_sync", app::Mode::Sync, false, [](app::Invocation& in) -> app::Answer {
                      auto n = in.args.required<std::int32_t>("n");
                      if (!n) return std::unexpected(n.error());
                      return std::to_string(*n);
                    }});
    dispatcher.add({"bench_async", app::Mode::Async, false, [](app::Invocation&) -> app::Answer { return app::answer_null(); }});
  }
  app::ManagedState managed;
  app::BlockingPool pool;
  app::Dispatcher dispatcher{managed, pool};
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_RouteSync(benchmark::State& state) {
  auto& d = fixture().dispatcher;
  const core::json::Value args = {{"n", 42}};
  app::Answer answer;
  for (auto _ : state) {
    d.invoke_handler(app::Call{"bench_sync", args, [&answer](app::Answer a) { answer = std::move(a); }, nullptr});
    benchmark::DoNotOptimize(answer);
  }
  if (!answer || *answer != "42") state.SkipWithError("unexpected answer");
}
BENCHMARK(BM_RouteSync);

void BM_RouteUnknown(benchmark::State& state) {
  auto& d = fixture().dispatcher;
  const core::json::Value args = core::json::Value::object();
  for (auto _ : state) {
    bool known = d.invoke_handler(app::Call{"App_version", args, [](app::Answer) {}, nullptr});
    benchmark::DoNotOptimize(known);
  }
}
BENCHMARK(BM_RouteUnknown);

// A full round trip through the pool: the call is answered on a worker thread.
void BM_RouteAsyncRoundTrip(benchmark::State& state) {
  auto& d = fixture().dispatcher;
  const core::json::Value args = core::json::Value::object();
  for (auto _ : state) {
    std::promise<app::Answer> done;
    auto f = done.get_future();
    d.invoke_handler(app::Call{"bench_async", args, [&done](app::Answer a) { done.set_value(std::move(a)); }, nullptr});
    benchmark::DoNotOptimize(f.get());
  }
}
BENCHMARK(BM_RouteAsyncRoundTrip)->UseRealTime();

}  // namespace
