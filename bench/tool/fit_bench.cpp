// The goal: `lumo-eq fit` on a ten-filter file answers in under 0.5 s on one
// core. Measured here on the two realistic fixtures of the tests, from the
// file to the fitted gains (the process start and the report aside, which
// take milliseconds).
#include <benchmark/benchmark.h>

#include <string>

#include "fit.h"
#include "target.h"

namespace {

void fit_file(benchmark::State& state, const char* name) {
  const std::string path = std::string(LUMO_TARGET_FIXTURES) + "/" + name;
  for (auto _ : state) {
    const lumo_tool::Target target = lumo_tool::read_target_file(path);
    const lumo_tool::FitResult fit = lumo_tool::fit_gains(lumo_tool::make_fit_grid(target, 48000), {});
    benchmark::DoNotOptimize(fit.gains);
  }
}

BENCHMARK_CAPTURE(fit_file, correction_a, "correction-a.txt")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(fit_file, correction_b, "correction-b.txt")->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
