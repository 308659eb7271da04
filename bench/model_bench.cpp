/*
 * Times a model on one repeated sine block and turns the wall time into per-sample and real-time
 * figures, set against the FMA peak when the caller gives a cost per sample. A process-wide map
 * keyed by channels and block size carries the fast path's figures from the benchmark that records
 * them to later lookups.
 */
#include "model_bench.h"

#include "fma_peak.h"

#include <chrono>
#include <cmath>
#include <map>
#include <utility>
#include <vector>

namespace bench
{
namespace
{

std::map<std::pair<int, int>, double>& fast_path_figures()
{
    static std::map<std::pair<int, int>, double> figures;
    return figures;
}

} // namespace

std::vector<double> sine_block (int block)
{
    std::vector<double> in (static_cast<size_t> (block));
    for (size_t t = 0; t < in.size(); ++t)
        in[t] = 0.3 * std::sin (0.01 * static_cast<double> (t));
    return in;
}

void run_model (benchmark::State& state, tone::DSP& model, double multiply_adds_per_sample)
{
    run_model_in_blocks (state, model, static_cast<int> (state.range (0)), multiply_adds_per_sample);
}

void run_model_in_blocks (benchmark::State& state, tone::DSP& model, int block, double multiply_adds_per_sample)
{
    model.reset (48000.0, block);

    auto in = sine_block (block);
    std::vector<double> out (static_cast<size_t> (block));
    double* inputs[] = { in.data() };
    double* outputs[] = { out.data() };

    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state)
    {
        model.process (inputs, outputs, block);
        benchmark::DoNotOptimize (out.data());
        benchmark::ClobberMemory();
    }
    const double seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();

    const double samples = static_cast<double> (state.iterations()) * block;
    state.SetItemsProcessed (static_cast<int64_t> (samples));
    state.counters["ns_per_sample"] = seconds * 1e9 / samples;
    state.counters["x_realtime_48k"] = samples / 48000.0 / seconds;
    // The inverse of x_realtime_48k: 480000 samples are 10 s of audio, so 0.5 s of work gives 0.05
    // here and 20 there.
    state.counters["core_at_48k"] = seconds / (samples / 48000.0);
    if (multiply_adds_per_sample > 0)
    {
        // The first fma_peak call may measure here, after seconds was taken. A million samples at
        // 1000 multiply-adds and a peak of 1e11 have a floor of 0.01 s.
        const double floor_seconds = samples * multiply_adds_per_sample / ::fma_peak();
        state.counters["fma_peak_fraction"] = floor_seconds / seconds;
        state.counters["x_multiply_add_floor"] = seconds / floor_seconds;
    }
}

void record_fast_path (int channels, int block, double ns_per_sample)
{
    // A repeated run of the same shape overwrites its figure, so the last one stands.
    fast_path_figures()[{ channels, block }] = ns_per_sample;
}

double fast_path_ns_per_sample (int channels, int block)
{
    const auto found = fast_path_figures().find ({ channels, block });
    return found == fast_path_figures().end() ? 0.0 : found->second;
}

} // namespace bench
