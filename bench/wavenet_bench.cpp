// Speed of the general WaveNet: on the capture shape beside the fixed-shape fast path, and on a larger
// two-array configuration against the measured FMA peak.
#include "engine/loader/model_file.h"
#include "engine/wavenet/wavenet_config.h"
#include "model_bench.h"

#include "support/model_fixtures.h"

#include <benchmark/benchmark.h>


namespace
{

using tone::json;

/** A capture-shaped document of 8 or 3 channels with its activation list written as one object: the general route. */
json general_capture_document (int channels)
{
    json document = fixtures::a2_document (channels, fixtures::random_a2_weights (channels, 1));
    auto& array = document["config"]["layers"][0];
    array["activation"] = json (array.at ("activation").at (0));
    return document;
}

/** Multiply-adds per sample of the convolutions of a configuration (activations and additions not counted). */
double multiply_adds (const tone::wavenet::WaveNetConfig& config)
{
    double total = 0.0;
    for (const auto& p : config.layers)
    {
        total += static_cast<double> (p.input_size) * p.channels;
        for (size_t i = 0; i < p.dilations.size(); ++i)
        {
            const double g = p.gating_modes[i] == tone::wavenet::GatingMode::none ? 1.0 : 2.0;
            total += p.kernel_sizes[i] * g * p.bottleneck * p.channels / p.groups_input;
            total += g * p.bottleneck * p.condition_size / p.groups_input_mixin;
            if (p.layer1x1.active)
                total += static_cast<double> (p.bottleneck) * p.channels / p.layer1x1.groups;
            if (p.head1x1.active)
                total += static_cast<double> (p.bottleneck) * p.head1x1.out_channels / p.head1x1.groups;
        }
        total += static_cast<double> (p.head_kernel_size) * p.head_input_size() * p.head_size;
    }
    return total;
}

/** The capture shape on the general route, with its ratio to the fast path of the same channel count and block size. */
void run_general_capture (benchmark::State& state, int channels)
{
    auto model = tone::create_model_from_json (general_capture_document (channels));
    bench::run_model (state, *model, bench::a2_fast_multiply_adds (channels));
    const double fast = bench::fast_path_ns_per_sample (channels, static_cast<int> (state.range (0)));
    if (fast > 0)
        state.counters["ratio_to_fast_path"] = state.counters["ns_per_sample"] / fast;
}

void BM_GeneralCapture8 (benchmark::State& state)
{
    run_general_capture (state, 8);
}

void BM_GeneralCapture3 (benchmark::State& state)
{
    run_general_capture (state, 3);
}

void BM_GeneralLarger (benchmark::State& state)
{
    const json document = fixtures::general_wavenet_document (3);
    auto model = tone::create_model_from_json (document);
    const double macs = multiply_adds (tone::wavenet::parse_wavenet_config (document.at ("config"), 48000.0));
    bench::run_model (state, *model, macs);
    state.counters["multiply_adds_per_sample"] = macs;
}

} // namespace

BENCHMARK (BM_GeneralCapture8)->Arg (128)->Arg (512);
BENCHMARK (BM_GeneralCapture3)->Arg (128)->Arg (512);
BENCHMARK (BM_GeneralLarger)->Arg (32)->Arg (128)->Arg (512);
