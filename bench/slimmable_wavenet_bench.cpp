// Speed of the slimmable WaveNet at full and half width beside the plain WaveNet of the same
// document, and the control-thread time of building a new width.
#include "engine/loader/model_file.h"
#include "engine/base/slimmable_model.h"
#include "model_bench.h"

#include "support/model_fixtures.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <vector>

namespace
{

constexpr int block = 128;

/** Two plain arrays of ten layers (kernel 3, dilations 1 to 512): C channels (allowed C/2, C) feeding C/2
    (allowed C/4, C/2), with Tanh (whose cost grows with the channel count) or ReLU (the convolutions' cost
    grows with its square). At 16 channels with Tanh it is the general WaveNet benchmark's document. */
tone::json bench_document (bool slimmable, bool tanh, int channels = 16)
{
    tone::json config = { { "layers", { fixtures::plain_layer_array (1, channels, channels / 2), fixtures::plain_layer_array (channels, channels / 2, 1) } },
                          { "head_scale", 0.5 } };
    auto weights = fixtures::random_wavenet_weights (static_cast<int> (fixtures::plain_wavenet_weight_count (config)), 1);
    for (auto& w : weights)
        w *= 0.5f; // keeps twenty ReLU layers from growing without bound

    auto& layers = config["layers"];
    for (auto& array : layers)
        array["activation"] = tanh ? "Tanh" : "ReLU";
    if (slimmable)
    {
        layers[0]["slimmable"] = fixtures::slice_channels ({ channels / 2, channels });
        layers[1]["slimmable"] = fixtures::slice_channels ({ channels / 4, channels / 2 });
    }
    return fixtures::wavenet_document (config, weights);
}

// The plain WaveNet, the full width and the half width, block by block in turn, so that a shared
// machine's load falls on all three alike: nanoseconds per sample of each, the full width's time over
// the plain WaveNet's and the half width's over the full width's.
void BM_PlainFullHalf (benchmark::State& state)
{
    const bool tanh = state.range (0) == 1;
    const int channels = static_cast<int> (state.range (1));
    auto plain = tone::create_model_from_json (bench_document (false, tanh, channels));
    auto full = tone::create_model_from_json (bench_document (true, tanh, channels));
    auto half = tone::create_model_from_json (bench_document (true, tanh, channels));
    dynamic_cast<tone::SlimmableModel&> (*half).set_slim_value (0.0);
    for (auto* model : { plain.get(), full.get(), half.get() })
        model->reset (48000.0, block);

    auto in = bench::sine_block (block);
    std::vector<double> out (block);
    double* inputs[] = { in.data() };
    double* outputs[] = { out.data() };

    double seconds[3] = {};
    for (auto _ : state)
    {
        int i = 0;
        for (auto* model : { plain.get(), full.get(), half.get() })
        {
            const auto start = std::chrono::steady_clock::now();
            model->process (inputs, outputs, block);
            benchmark::DoNotOptimize (out.data());
            seconds[i++] += std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
        }
    }
    const double samples = static_cast<double> (state.iterations()) * block;
    state.counters["plain_ns"] = seconds[0] * 1e9 / samples;
    state.counters["full_ns"] = seconds[1] * 1e9 / samples;
    state.counters["half_ns"] = seconds[2] * 1e9 / samples;
    state.counters["full_over_plain"] = seconds[1] / seconds[0];
    state.counters["half_over_full"] = seconds[2] / seconds[1];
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

BENCHMARK (BM_PlainFullHalf)->ArgNames ({ "tanh", "channels" })->Args ({ 1, 16 })->Args ({ 0, 16 })->Args ({ 1, 32 })->Args ({ 0, 32 });
BENCHMARK (BM_SetSlimValueBuild)->Unit (benchmark::kMicrosecond);
