// Speed of the slimmable WaveNet at full and half width beside the plain WaveNet of the same
// document, and the control-thread time of building a new width.
#include "engine/model_file.h"
#include "engine/slimmable_model.h"

#include "support/model_fixtures.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

namespace
{

constexpr int block = 128;

/** Two arrays of ten layers (kernel 3, dilations 1 to 512): 16 channels (allowed 8, 16) feeding 8 (allowed 4, 8),
    with Tanh (whose cost grows with the channel count) or ReLU (where the convolutions' quadratic cost dominates). */
tone::json bench_document (bool slimmable, bool tanh)
{
    std::vector<int> dilations;
    for (int d = 1; d <= 512; d *= 2)
        dilations.push_back (d);

    fixtures::WavenetArray first, second;
    first.channels = first.bottleneck = 16;
    first.head_size = 8;
    first.dilations = dilations;
    second.input_size = 16;
    second.channels = second.bottleneck = 8;
    second.dilations = dilations;
    first.activation = second.activation = tanh ? "Tanh" : "ReLU";
    if (slimmable)
    {
        first.slimmable = fixtures::slice_channels ({ 8, 16 });
        second.slimmable = fixtures::slice_channels ({ 4, 8 });
    }
    const std::vector<fixtures::WavenetArray> arrays { first, second };
    auto weights = fixtures::random_weights (fixtures::wavenet_weight_count (arrays), 1);
    for (auto& w : weights)
        w *= 0.5f;
    weights.back() = 1.0f;
    return fixtures::wavenet_document (fixtures::wavenet_config (arrays), weights);
}

/** Runs blocks of 128 through the model and reports CPU nanoseconds per sample. */
void run_blocks (benchmark::State& state, tone::DSP& model)
{
    std::vector<double> in (block), out (block);
    for (size_t t = 0; t < in.size(); ++t)
        in[t] = 0.3 * std::sin (0.01 * static_cast<double> (t));
    double* inputs[] = { in.data() };
    double* outputs[] = { out.data() };

    for (auto _ : state)
    {
        model.process (inputs, outputs, block);
        benchmark::DoNotOptimize (out.data());
        benchmark::ClobberMemory();
    }
    // CPU time per sample: steadier than wall time on a shared machine.
    state.counters["ns_per_sample"] = benchmark::Counter (block * 1e-9, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_PlainWaveNet (benchmark::State& state)
{
    auto model = tone::create_model_from_json (bench_document (false, state.range (0) == 1));
    model->reset (48000.0, block);
    run_blocks (state, *model);
}

void BM_SlimmableWaveNet (benchmark::State& state)
{
    auto model = tone::create_model_from_json (bench_document (true, state.range (1) == 1));
    model->reset (48000.0, block);
    const double value = state.range (0) == 100 ? 1.0 : 0.0; // 0 runs 8 and 4 channels
    dynamic_cast<tone::SlimmableModel&> (*model).set_slim_value (value);
    run_blocks (state, *model);
}

// set_slim_value alternating between the half and the full width, each call building, resetting and
// prewarming a new width (the audio thread's swap in between is not timed).
void BM_SetSlimValueBuild (benchmark::State& state)
{
    auto model = tone::create_model_from_json (bench_document (true, true));
    model->reset (48000.0, block);
    auto& slimmable = dynamic_cast<tone::SlimmableModel&> (*model);
    std::vector<double> in (1), out (1);
    double* inputs[] = { in.data() };
    double* outputs[] = { out.data() };

    bool half = true;
    for (auto _ : state)
    {
        slimmable.set_slim_value (half ? 0.0 : 1.0);
        state.PauseTiming();
        model->process (inputs, outputs, 1);
        half = ! half;
        state.ResumeTiming();
    }
}

} // namespace

BENCHMARK (BM_PlainWaveNet)->ArgName ("tanh")->Arg (1)->Arg (0);
BENCHMARK (BM_SlimmableWaveNet)->ArgNames ({ "width", "tanh" })->Args ({ 100, 1 })->Args ({ 50, 1 })->Args ({ 100, 0 })->Args ({ 50, 0 });
BENCHMARK (BM_SetSlimValueBuild)->Unit (benchmark::kMicrosecond);
