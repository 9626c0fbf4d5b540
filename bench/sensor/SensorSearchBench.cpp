// Worst cases of the one-ohm integer searches, which run on the GUI thread: a target that is never
// reached makes them walk all 996000 resistances.
#include <benchmark/benchmark.h>

#include "device/sensor/SensorMath.h"
#include "device/sensor/SensorTables.h"

namespace {

void BM_PolyFindFirstUnreachable(benchmark::State& state) {
  ResetSensorTables();
  for (auto _ : state) benchmark::DoNotOptimize(PolyFindFirst(1.0e6f, SensorCoefficients[0].k));
  state.SetItemsProcessed(state.iterations() * kMaxSearchResistance);
}
BENCHMARK(BM_PolyFindFirstUnreachable)->Unit(benchmark::kMillisecond);

void BM_PolyFindMaxUnreachable(benchmark::State& state) {
  ResetSensorTables();
  for (auto _ : state) benchmark::DoNotOptimize(PolyFindMax(1.0e6f, SensorCoefficients[0].k));
  state.SetItemsProcessed(state.iterations() * kMaxSearchResistance);
}
BENCHMARK(BM_PolyFindMaxUnreachable)->Unit(benchmark::kMillisecond);

// Negative C: the closed form has no answer and the Steinhart and Hart search walks the range.
void BM_SHResistanceUpFallback(benchmark::State& state) {
  ResetSensorTables();
  const TThermistorPreset& row1 = ThermistorPresets[1];
  CalcSHCoefficients(5, row1.T, row1.R);
  for (auto _ : state) benchmark::DoNotOptimize(SHResistanceUp(5, 100.0f));
  state.SetItemsProcessed(state.iterations() * kMaxSearchResistance);
}
BENCHMARK(BM_SHResistanceUpFallback)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
