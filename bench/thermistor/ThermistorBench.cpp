// Thermistor page computations: the type change up to the curve, and the check's searches.
#include <benchmark/benchmark.h>

#include "app/common/ProgramGlobals.h"
#include "app/pages/thermistor/ThermistorModel.h"
#include "device/sensor/SensorMath.h"

namespace {
void TypeChange(benchmark::State& state)
{
    ResetSensorTables();
    StartupFormatSettings = QLocale::c();
    float low = 203, high = 403;
    TThermistorModel model(low, high);
    model.Controls.Position = static_cast<int>(state.range(0));
    for (auto _ : state) {
        model.TypeChange();
        benchmark::DoNotOptimize(model.View.CurveR.size());
    }
    state.counters["points"] = static_cast<double>(model.View.CurveR.size());
}
BENCHMARK(TypeChange)->Arg(0)->Arg(4)->Unit(benchmark::kMillisecond);

void CheckSearch(benchmark::State& state)
{
    ResetSensorTables();
    StartupFormatSettings = QLocale::c();
    float low = 203, high = 403;
    TThermistorModel model(low, high);
    const bool worst = state.range(0) != 0;
    model.Controls.Position = worst ? kUserDefinedPosition : 0;
    model.Controls.UserFunction = 0;
    if (worst) {
        model.Controls.Poly[0] = 300.5f;
        for (int i = 1; i < 6; ++i)
            model.Controls.Poly[i] = 0;
    }
    model.TypeChange();
    for (auto _ : state)
        benchmark::DoNotOptimize(model.Check(0, worst ? 300.0 : 373.15));
}
BENCHMARK(CheckSearch)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The readout of a controller that holds a constant function near the temperature its search
// looks for: 0 a polynomial at 273.65 K, 1 Steinhart and Hart at 293.5 K.
void ReadoutSearch(benchmark::State& state)
{
    ResetSensorTables();
    StartupFormatSettings = QLocale::c();
    float low = 203, high = 403;
    TThermistorModel model(low, high);
    TConversionSettings settings;
    settings.Ok = true;
    settings.Type = state.range(0) == 0 ? 5 : 3;
    settings.K[0] = state.range(0) == 0 ? 273.65f : 1.0f / 293.5f;
    for (auto _ : state) {
        model.ApplyReadout(settings, QStringLiteral("[K]"));
        benchmark::DoNotOptimize(model.View.Header.size());
    }
}
BENCHMARK(ReadoutSearch)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
} // namespace

BENCHMARK_MAIN();
