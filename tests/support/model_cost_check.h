#pragma once

#include "engine/base/dsp.h"
#include "engine/loader/model_limits.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <string>

namespace fixtures
{

/** The slack above the charged bytes a build, reset and run may take: the parse's strings, the loader's own
    records, the allocator's rounding of a few fixed objects and prewarm's pointer lists, none sized by the
    document. */
inline constexpr long long model_bytes_overhead = 256LL << 10;

/** What building, resetting and processing a document took, against what its build charged. */
struct ModelBytes
{
    /** The most bytes held at once (AllocationCounter::peak_bytes), the test's own blocks excepted. */
    long long peak_bytes = 0;
    /** charged_model_cost() right after the build. */
    tone::ModelCost charged;
};

/** Builds the document (create_model_from_json), resets the model at its stated rate (48 kHz when it states
    none) for blocks of max_block_frames with its prewarm, and runs two such blocks of noise, with exercise
    (when given) called on the model between them. Errors of the build pass through. Needs the allocation
    counter linked into the test binary; in sanitizer builds only operator new is counted, so the peak is
    lower there (Eigen allocates through malloc). */
ModelBytes measure_model_bytes (const nlohmann::json& document, const std::function<void (tone::DSP&)>& exercise = {});

/** The largest count a family of documents is built up to, and the engine's message refusing one more. */
struct MostAccepted
{
    int count = 0;
    std::string refusal;
};

/** The largest count from 1 up whose document shape (count) create_model_from_json builds, for shapes accepted up
    to some count and refused above it: doubling until refused, then halving the gap. Count 0 when even 1 is
    refused; stops at 2^24 (refusal empty then). */
MostAccepted most_accepted (const std::function<nlohmann::json (int count)>& shape);

} // namespace fixtures
