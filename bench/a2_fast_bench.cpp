// Speed of the fixed-shape 8-channel WaveNet, the model every capture runs.
#include "engine/model_file.h"
#include "fma_peak.h"

#include "support/model_fixtures.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <vector>

namespace
{

// Multiply-adds per sample of the 8-channel model: 156 conv taps and 23 layer1x1 of 8 x 8,
// 23 input mixins and a 16-tap head of 8 channels.
constexpr double multiply_adds_per_sample = 156.0 * 64.0 + 23.0 * 64.0 + 23.0 * 8.0 + 16.0 * 8.0;

void BM_A2Fast8 (benchmark::State& state)
{
    const int block = static_cast<int> (state.range (0));
    auto model = tone::create_model_from_json (fixtures::a2_document (8, fixtures::random_a2_weights (8, 1)));
    model->reset (48000.0, block);

    std::vector<double> in (static_cast<size_t> (block)), out (static_cast<size_t> (block));
    for (size_t t = 0; t < in.size(); ++t)
        in[t] = 0.3 * std::sin (0.01 * static_cast<double> (t));
    double* inputs[] = { in.data() };
    double* outputs[] = { out.data() };

    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state)
    {
        model->process (inputs, outputs, block);
        benchmark::DoNotOptimize (out.data());
        benchmark::ClobberMemory();
    }
    const double seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();

    const double samples = static_cast<double> (state.iterations()) * block;
    state.SetItemsProcessed (static_cast<int64_t> (samples));
    state.counters["ns_per_sample"] = seconds * 1e9 / samples;
    state.counters["x_realtime_48k"] = samples / 48000.0 / seconds;
    state.counters["core_at_48k"] = seconds / (samples / 48000.0);
    state.counters["fma_peak_fraction"] = samples * multiply_adds_per_sample / seconds / fma_peak();
}

void BM_FmaPeak (benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize (fma_peak());
    state.counters["multiply_adds_per_second"] = fma_peak();
}

} // namespace

BENCHMARK (BM_FmaPeak)->Iterations (1);
BENCHMARK (BM_A2Fast8)->Arg (32)->Arg (64)->Arg (128)->Arg (256)->Arg (512)->Arg (2048);
