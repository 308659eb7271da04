// Speed of the fixed-shape WaveNet, the model every capture runs: 8 channels, and 3 in the captures' smaller sub-models.
#include "engine/loader/model_file.h"
#include "model_bench.h"

#include "support/model_fixtures.h"

#include <benchmark/benchmark.h>

namespace
{

void run_fast_path (benchmark::State& state, int channels)
{
    auto model = tone::create_model_from_json (fixtures::a2_document (channels, fixtures::random_a2_weights (channels, 1)));
    bench::run_model (state, *model, bench::a2_fast_multiply_adds (channels));
    bench::record_fast_path (channels, static_cast<int> (state.range (0)), state.counters["ns_per_sample"]);
}

void BM_A2Fast8 (benchmark::State& state)
{
    run_fast_path (state, 8);
}

void BM_A2Fast3 (benchmark::State& state)
{
    run_fast_path (state, 3);
}

} // namespace

BENCHMARK (BM_A2Fast8)->Arg (32)->Arg (64)->Arg (128)->Arg (256)->Arg (512)->Arg (2048);
BENCHMARK (BM_A2Fast3)->Arg (128)->Arg (512);
