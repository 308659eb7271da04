// Speed of the signal chain's building blocks: the cabinet convolution, the resampler and the
// capture bank, each as nanoseconds per sample and as the share of one core at real time.
#include "BoostModelEngine.h"
#include "dsp/ImpulseResponse.h"
#include "dsp/ResamplingContainer.h"
#include "engine/loader/model_file.h"
#include "fma_peak.h"

#include "support/model_fixtures.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <random>
#include <vector>

namespace
{

// Each timed body must process exactly this many samples per call, because timeBlocks multiplies
// the iteration count by it to get the sample count.
constexpr int block = 128;

// One block of a 220 Hz sine, replayed by each iteration. At 48 kHz its 128 samples cover about
// 0.59 of a period, so the signal jumps where one block follows another.
std::vector<double> testSignal (double rate)
{
    std::vector<double> x (block);
    for (size_t n = 0; n < x.size(); ++n)
        x[n] = 0.3 * std::sin (2.0 * 3.141592653589793 * 220.0 * static_cast<double> (n) / rate);
    return x;
}

/** Times the loop and reports ns per sample and the share of one core at the given rate. */
template <typename Body>
double timeBlocks (benchmark::State& state, double rate, Body&& body)
{
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state)
    {
        body();
        // Makes the compiler assume memory is read here, so writes to output buffers that nothing
        // else looks at are not optimised away.
        benchmark::ClobberMemory();
    }
    const double seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
    const double samples = static_cast<double> (state.iterations()) * block;
    state.SetItemsProcessed (static_cast<int64_t> (samples));
    state.counters["ns_per_sample"] = seconds * 1e9 / samples;
    // Processing time over the duration of the audio: 48000 samples at 48 kHz done in 0.01 s give
    // 0.01, one percent of a core, and about 208 ns per sample.
    state.counters["core_at_rate"] = seconds / (samples / rate);
    return samples / seconds;
}

void BM_Cabinet8192 (benchmark::State& state)
{
    const auto rate = static_cast<double> (state.range (0));
    // The fixed seed gives every run the same noise as its response.
    std::mt19937 random (1);
    std::normal_distribution<float> normal (0.0f, 0.1f);
    dsp::ImpulseResponseData data { std::vector<float> (24000), 48000.0 };
    for (auto& s : data.samples)
        s = normal (random);

    dsp::ImpulseResponse cabinet (data, rate);
    cabinet.prepare (block);
    auto x = testSignal (rate);
    double* inputs[] = { x.data() };

    const double samplesPerSecond = timeBlocks (state, rate, [&] { benchmark::DoNotOptimize (cabinet.process (inputs, 1, block)); });
    // Counts 8192 multiply-adds per output sample, so a million samples per second enter as
    // 8.192e9 before the division.
    state.counters["fma_peak_fraction"] = samplesPerSecond * 8192.0 / fma_peak();
}

void BM_ResamplerIdentity (benchmark::State& state)
{
    const double rate = 44100.0;
    dsp::ResamplingContainer<double, 1, 12> container (48000.0);
    container.reset (rate);
    auto x = testSignal (rate);
    std::vector<double> y (block);
    double* inputs[] = { x.data() };
    double* outputs[] = { y.data() };
    // The inner block only copies, so what is timed is the container's own work between 44.1 and
    // 48 kHz.
    const dsp::ResamplingContainer<double, 1, 12>::BlockFunction identity = [] (double** in, double** out, int n) { std::copy_n (in[0], n, out[0]); };

    timeBlocks (state, rate, [&] { container.process (inputs, outputs, block, identity); });
}

void BM_BoostModelEngine (benchmark::State& state)
{
    const auto rate = static_cast<double> (state.range (0));
    BoostModelEngine engine;
    engine.setModels ({ std::shared_ptr<tone::DSP> (tone::create_model_from_json (fixtures::capture_document (1))) }, 48000.0);
    engine.selectInitialModel (0);
    engine.prepare (rate, block);
    const auto x = testSignal (rate);
    std::vector<double> y (block);

    timeBlocks (state, rate, [&] { engine.process (x.data(), y.data(), block); });
}

} // namespace

BENCHMARK (BM_Cabinet8192)->Arg (48000)->Arg (96000);
BENCHMARK (BM_ResamplerIdentity);
// The model is handed over with 48000, so the first run matches its rate and the second does not.
BENCHMARK (BM_BoostModelEngine)->Arg (48000)->Arg (44100);
