#pragma once

#include "LanczosKernelTable.h"

#include <cstddef>
#include <vector>

namespace dsp
{

/** Converts one channel of doubles from one whole-numbered sample rate to another with a
    24-tap Lanczos kernel. Samples are pushed in and popped out; what cannot be converted yet
    stays buffered. The phase counters must be renormalised after each block. */
class LanczosRateConverter
{
public:
    /** Samples between the read position and the centre of the kernel, in input samples. */
    static constexpr int readDelay = 1;

    /** Rates that are not whole numbers are truncated, with a warning on stderr.
        Throws std::invalid_argument when a rate is below 1 Hz or not finite. */
    LanczosRateConverter (float inputRate, float outputRate);

    /** Appends numFrames samples of channel 0. */
    void push (double** inputs, size_t numFrames);

    /** Writes up to maxFrames converted samples to channel 0 and returns how many. */
    size_t pop (double** outputs, size_t maxFrames);

    /** How many more input samples are needed before numOutputs + 1 outputs can be popped;
        0 when they can be popped now. */
    size_t samplesRequiredFor (size_t numOutputs) const;

    /** Moves both phase counters back by the same amount, so they stay small. */
    void renormalizePhases() noexcept;

    /** Zeroes the buffered samples; the counters stay. */
    void clear() noexcept;

    /** Returns to the state construction leaves: no samples buffered, write position and both
        counters at 0. */
    void reset() noexcept;

    /** Input samples per output sample, from the truncated rates. */
    double inputSamplesPerOutput() const noexcept;

private:
    static constexpr int ringSize = 131072;
    static constexpr int ringMask = ringSize - 1;
    static constexpr int order = LanczosKernelTable::order;
    static constexpr int phases = LanczosKernelTable::phases;

    static int wholeRate (float rate);
    double interpolate (int index, double fraction) const noexcept;

    // Two copies of the ring, so that any 24 consecutive samples can be read without wrapping.
    std::vector<double> ring;
    int writeIndex = 0;
    int phaseIn = 0;
    int phaseOut = 0;
    int phaseInIncrement;
    int phaseOutIncrement;
    int phaseUnit;
    const LanczosKernelTable& table;
};

} // namespace dsp
