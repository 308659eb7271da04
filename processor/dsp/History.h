#pragma once

#include "DSP.h"

#include <vector>

namespace dsp
{

/** A block processor that keeps a float history of its input (channel 0), long enough for the
    current block and the samples before it that the processing needs. */
class History : public DSP
{
protected:
    /** Makes the history at least ten times the larger of numFrames and the required history;
        growing it clears it. */
    void ensureHistorySize (size_t numFrames);

    /** Moves the required history to the start of the buffer. */
    void rewindHistory() noexcept;

    /** Writes the block at the write position, rewinding first when it would not fit.
        Throws std::runtime_error for zero channels. */
    void updateHistory (double** inputs, size_t numChannels, size_t numFrames);

    /** Moves the write position past a block. */
    void advanceHistory (size_t numFrames) noexcept { mWritePosition += numFrames; }

    std::vector<float> mInputHistory;
    size_t mRequiredHistory = 0;
    size_t mWritePosition = 0;
};

} // namespace dsp
