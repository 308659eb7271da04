#pragma once

// Measures what a model document really allocates against what its family charged; header-only, for the test
// binaries that link the allocation counter and the engine.

#include "support/allocation_counter.h"
#include "support/test_signals.h"

#include "engine/loader/model_file.h"
#include "engine/loader/model_limits.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <memory>
#include <vector>

namespace fixtures
{

/** The slack above the charged bytes a build, reset and block may take: the allocator's rounding of a few fixed
    objects, the loader's own records, prewarm's pointer lists. */
inline constexpr long long model_bytes_overhead = 64LL << 10;

/** What a document's model took, against what it was charged. */
struct ModelBytes
{
    /** The most bytes held at once (AllocationCounter::peak_bytes) by building, resetting and processing. */
    long long peak_bytes = 0;
    /** charged_model_cost() right after the build. */
    tone::ModelCost charged;
};

/** Builds the parsed document (create_model_from_json), resets the model at its stated rate (48 kHz when it states
    none) for blocks of max_block_frames with its prewarm, and processes one such block of noise; the peak counts
    all three, the test's own block buffers excepted. Throws what the build throws. In sanitizer builds only
    operator new is counted, so the peak is lower (Eigen allocates through malloc). */
inline ModelBytes measure_model_bytes (const nlohmann::json& document)
{
    ModelBytes result;
    std::unique_ptr<tone::DSP> model;
    long long held = 0;
    {
        const AllocationCounter build;
        model = tone::create_model_from_json (document);
        result.charged = tone::charged_model_cost();
        result.peak_bytes = build.peak_bytes();
        held = build.live_bytes();
    }

    constexpr int frames = tone::max_block_frames;
    auto input = signals::noise (model->num_input_channels(), frames, 7);
    signals::Channels output (static_cast<size_t> (model->num_output_channels()), std::vector<double> (frames));
    std::vector<double*> inputs, outputs;
    for (auto& channel : input)
        inputs.push_back (channel.data());
    for (auto& channel : output)
        outputs.push_back (channel.data());

    const double rate = model->expected_sample_rate() > 0.0 ? model->expected_sample_rate() : 48000.0;
    const AllocationCounter run;
    model->reset (rate, frames);
    model->process (inputs.data(), outputs.data(), frames);
    result.peak_bytes = std::max (result.peak_bytes, held + run.peak_bytes());
    return result;
}

} // namespace fixtures
