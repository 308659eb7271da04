// Speed of the fixed-shape 8-channel WaveNet, the model every capture runs.
#include "engine/loader/model_file.h"
#include "fma_peak.h"
#include "model_bench.h"

#include "support/model_fixtures.h"

#include <benchmark/benchmark.h>

namespace
{

void BM_A2Fast8 (benchmark::State& state)
{
    auto model = tone::create_model_from_json (fixtures::a2_document (8, fixtures::random_a2_weights (8, 1)));
    bench::run_model (state, *model, bench::a2_fast8_multiply_adds);
    bench::record_fast_path (static_cast<int> (state.range (0)), state.counters["ns_per_sample"]);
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
