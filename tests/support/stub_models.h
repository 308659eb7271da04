#pragma once

#include "engine/base/dsp.h"

#include <utility>
#include <vector>

namespace stubs
{

/** A capture that multiplies by a gain and records how it is driven. */
class GainModel : public tone::DSP
{
public:
    explicit GainModel (double gainToApply) : tone::DSP (1, 1, 48000.0), gain (gainToApply) {}

    void process (double** input, double** output, int numFrames) override
    {
        for (int i = 0; i < numFrames; ++i)
            output[0][i] = gain * input[0][i];
        framesProcessed += numFrames;
    }

    void reset (double rate, int maxBlock) override
    {
        resets.emplace_back (rate, maxBlock);
        tone::DSP::reset (rate, maxBlock);
    }

    double gain;
    long long framesProcessed = 0;
    std::vector<std::pair<double, int>> resets;
};

} // namespace stubs
