// The single-core multiply-add peak, reported first in each run that the model benchmarks measure against.
#include "fma_peak.h"

#include <benchmark/benchmark.h>

namespace
{

void BM_FmaPeak (benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize (fma_peak());
    state.counters["multiply_adds_per_second"] = fma_peak();
}

} // namespace

BENCHMARK (BM_FmaPeak)->Iterations (1);
