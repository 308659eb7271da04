// The whole processor: block processing, construction, preparation and the memory one instance holds.
#include "PluginProcessor.h"
#include "support/processor_helpers.h"
#include "juce_bench_main.h"

#include <benchmark/benchmark.h>

#include <malloc.h>
#include <sys/resource.h>

#include <chrono>

namespace
{

/** The embedded captures when all are there, otherwise the capture-shaped stand-ins. */
bool embeddedCapturesComplete()
{
    return TQ_EMBEDDED_CAPTURE_COUNT == 38;
}

/** Built once, so that the stand-in documents are not counted as the processor's time or memory. */
const EqAudioProcessor::Environment& benchEnvironment()
{
    static const auto environment = embeddedCapturesComplete() ? EqAudioProcessor::Environment {}
                                                               : standin::environmentOver (standin::wavenetResources());
    return environment;
}

std::unique_ptr<EqAudioProcessor> makeBenchProcessor()
{
    return std::make_unique<EqAudioProcessor> (benchEnvironment());
}

const char* resourceLabel()
{
    return embeddedCapturesComplete() ? "embedded captures" : "stand-in captures";
}

double heapInUse()
{
    const auto info = mallinfo2();
    // uordblks covers allocations inside malloc's arenas and hblkhd the blocks mapped on their
    // own, where large buffers usually land, so both are needed.
    return static_cast<double> (info.uordblks + info.hblkhd);
}

double peakResidentBytes()
{
    rusage usage {};
    getrusage (RUSAGE_SELF, &usage);
    // Linux gives ru_maxrss in kilobytes, hence the 1024. It is a high-water mark that does not
    // fall when memory is freed.
    return static_cast<double> (usage.ru_maxrss) * 1024.0;
}

// First, so that the process's peak resident size is this instance's (run it alone for that figure).
void BM_Memory (benchmark::State& state)
{
    // Called only to build the static environment; it must come before the two baselines below, or
    // its memory would count as the processor's.
    benchEnvironment();
    const auto rssBefore = peakResidentBytes();
    const auto heapBefore = heapInUse();
    double heapConstructed = 0.0, heapPrepared = 0.0;
    for (auto _ : state)
    {
        auto processor = makeBenchProcessor();
        // Both heap figures are read while the processor is alive and against the same baseline,
        // so the prepared one includes the constructed one.
        heapConstructed = heapInUse() - heapBefore;
        processor->prepareToPlay (44100.0, 128);
        heapPrepared = heapInUse() - heapBefore;
    }
    state.counters["heap_MB_constructed"] = heapConstructed / 1.0e6;
    state.counters["heap_MB_prepared"] = heapPrepared / 1.0e6;
    // The processor is already destroyed here, but the peak still holds its size. Growth shows
    // only above whatever peak the process had reached before.
    state.counters["peak_rss_growth_MB"] = (peakResidentBytes() - rssBefore) / 1.0e6;
    state.SetLabel (resourceLabel());
}

void BM_Construction (benchmark::State& state)
{
    for (auto _ : state)
    {
        // The processor dies at the end of each pass, so the reported time covers destruction as
        // well as construction.
        auto processor = makeBenchProcessor();
        benchmark::DoNotOptimize (processor.get());
    }
    state.SetLabel (resourceLabel());
}

void BM_PrepareToPlay (benchmark::State& state)
{
    const auto rate = static_cast<double> (state.range (0));
    auto processor = makeBenchProcessor();
    for (auto _ : state)
    {
        // The release is timed together with the preparation, and the first pass releases a
        // processor that was never prepared.
        processor->releaseResources();
        processor->prepareToPlay (rate, 128);
    }
    state.SetLabel (resourceLabel());
}

/** processBlock at a rate, block 128; with crossfading, the amplifier switches often enough
    that every block is inside a crossfade. */
void processBlockBenchmark (benchmark::State& state, bool crossfading)
{
    const auto rate = static_cast<double> (state.range (0));
    constexpr int blockSize = 128;
    auto processor = makeBenchProcessor();
    processor->prepareToPlay (rate, blockSize);

    const auto input = helpers::guitarLike (rate, static_cast<int> (rate));
    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;
    // Whole blocks only, so no copy reads past the input: 48000 samples give 375 blocks, while
    // 44100 give 344 and leave the last 68 samples unused.
    const auto blocksPerSecond = static_cast<int> (input.size()) / blockSize;
    // Division truncates, so switches come slightly early, not late: at 48 kHz 7200 samples become
    // 56 blocks, about 149 ms.
    const int switchEvery = static_cast<int> (rate * 0.15) / blockSize; // well inside a 0.2 s fade
    bool amplifier1 = true;

    int block = 0;
    double seconds = 0.0;
    for (auto _ : state)
    {
        // Block 0 also matches, so the first switch comes before any audio is processed, and it
        // sets the parameter to 0.
        if (crossfading && block % switchEvery == 0)
        {
            state.PauseTiming();
            amplifier1 = ! amplifier1;
            helpers::setParameter (*processor, "is amp 1", amplifier1 ? 1.0f : 0.0f);
            state.ResumeTiming();
        }
        // The input repeats once its whole blocks are used up: at 48 kHz block 375 reads from
        // offset 0 again.
        const auto* source = input.data() + (block % blocksPerSecond) * blockSize;
        // processBlock overwrites the buffer in place, so both channels need fresh input on each
        // pass.
        buffer.copyFrom (0, 0, source, blockSize);
        buffer.copyFrom (1, 0, source, blockSize);

        // This clock spans processBlock alone; the time the benchmark library reports also
        // includes the copies above.
        const auto start = std::chrono::steady_clock::now();
        processor->processBlock (buffer, midi);
        seconds += std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
        ++block;
    }

    const auto samples = static_cast<double> (state.iterations()) * blockSize;
    state.SetItemsProcessed (static_cast<int64_t> (samples));
    state.counters["ns_per_sample"] = seconds * 1.0e9 / samples;
    // The share of one core needed to keep up: at 48 kHz 3750 blocks are 10 s of audio, so 0.5 s
    // of processing gives 0.05.
    state.counters["core_at_real_time"] = seconds / (samples / rate);
    state.SetLabel (resourceLabel());
}

void BM_ProcessBlock (benchmark::State& state) { processBlockBenchmark (state, false); }
void BM_ProcessBlockCrossfading (benchmark::State& state) { processBlockBenchmark (state, true); }

} // namespace

// One pass, so the peak reflects a single processor and the heap figures need no averaging.
BENCHMARK (BM_Memory)->Iterations (1)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_Construction)->Unit (benchmark::kMillisecond)->MinTime (2.0);
BENCHMARK (BM_PrepareToPlay)->Arg (48000)->Arg (44100)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_ProcessBlock)->Arg (48000)->Arg (44100)->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_ProcessBlockCrossfading)->Arg (48000)->Arg (44100)->Unit (benchmark::kMicrosecond);

int main (int argc, char** argv)
{
    return bench::runJuceBenchmarks (argc, argv);
}
