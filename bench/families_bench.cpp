// Speed of the Linear (direct against partitioned FFT), LSTM and ConvNet models at block 128,
// beside the FMA peak measured in the same run (BM_FmaPeak in fma_peak_bench.cpp).
#include "engine/loader/model_file.h"
#include "model_bench.h"

#include "support/model_fixtures.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

namespace
{

constexpr int block = 128;

/** Runs the model a document describes in blocks of 128; see bench::run_model_in_blocks. */
void run_model (benchmark::State& state, const tone::json& document, double multiply_adds_per_sample)
{
    auto model = tone::create_model_from_json (document);
    bench::run_model_in_blocks (state, *model, block, multiply_adds_per_sample);
}

/** The direct path costs one multiply-add per tap; the partitioned one is not counted that way. */
void linear (benchmark::State& state, const char* implementation, bool count_taps)
{
    const int taps = static_cast<int> (state.range (0));
    const auto weights = fixtures::random_weights (static_cast<size_t> (taps), 1, 0.01f);
    run_model (state, fixtures::model_document ("Linear", fixtures::linear_config (taps, false, implementation), weights), count_taps ? taps : 0);
}

void BM_LinearDirect (benchmark::State& state) { linear (state, "direct", true); }
void BM_LinearPartitioned (benchmark::State& state) { linear (state, "fft", false); }

void BM_Lstm (benchmark::State& state)
{
    const int hidden = static_cast<int> (state.range (0));
    const auto weights = fixtures::random_weights (static_cast<size_t> (fixtures::lstm_weight_count (1, 1, hidden)), 2, 0.3f);
    // The gate product (4H x (1 + H)) and the head (H); the gate functions are not counted.
    const double multiply_adds = 4.0 * hidden * (1 + hidden) + hidden;
    run_model (state, fixtures::model_document ("LSTM", fixtures::lstm_config (1, 1, hidden), weights), multiply_adds);
}

void BM_ConvNet8 (benchmark::State& state)
{
    const auto config = fixtures::convnet_config (8, { 1, 2, 4, 8, 16, 32, 64, 128 }, true, "Tanh");
    auto weights = fixtures::random_weights (static_cast<size_t> (fixtures::convnet_weight_count (config)), 3, 0.3f);
    // Batch-norm statistics that keep eps + variance positive: every value positive is enough.
    for (auto& w : weights)
        w = std::abs (w) + 0.01f;
    // Two taps of 8 x 8 per block (8 x 1 for the first), the 8-channel head.
    const double multiply_adds = 2.0 * 8 * 1 + 7 * 2.0 * 8 * 8 + 8;
    run_model (state, fixtures::model_document ("ConvNet", config, weights), multiply_adds);
}

} // namespace

BENCHMARK (BM_LinearDirect)->Arg (256)->Arg (512)->Arg (1024)->Arg (4096)->Arg (8192)->Arg (24000);
BENCHMARK (BM_LinearPartitioned)->Arg (256)->Arg (512)->Arg (1024)->Arg (4096)->Arg (8192)->Arg (24000);
BENCHMARK (BM_Lstm)->Arg (8)->Arg (16)->Arg (24)->Arg (32)->Arg (40);
BENCHMARK (BM_ConvNet8);
