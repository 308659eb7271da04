/*
 * Keeps recent input in a linear buffer, so that a block and the samples before it can be read as
 * one run: updateHistory writes, the subclass reads, then advanceHistory moves on.
 */
#include "History.h"

#include <algorithm>
#include <stdexcept>

namespace dsp
{

void History::ensureHistorySize (size_t numFrames)
{
    const size_t needed = 10 * std::max (numFrames, mRequiredHistory);
    if (mInputHistory.size() >= needed)
        return;

    mInputHistory.assign (needed, 0.0f);
    mWritePosition = mRequiredHistory;
}

void History::rewindHistory() noexcept
{
    std::copy (mInputHistory.begin() + static_cast<std::ptrdiff_t> (mWritePosition - mRequiredHistory),
               mInputHistory.begin() + static_cast<std::ptrdiff_t> (mWritePosition),
               mInputHistory.begin());
    mWritePosition = mRequiredHistory;
}

void History::updateHistory (double** inputs, size_t numChannels, size_t numFrames)
{
    ensureHistorySize (numFrames);
    if (numChannels < 1)
        throw std::runtime_error ("Zero channels?");

    // With a required history of 99 and blocks of 64 the buffer holds 990 samples; after 13 blocks
    // the write position is 931, and 931 + 64 makes the next block rewind to 99.
    if (mWritePosition + numFrames >= mInputHistory.size())
        rewindHistory();

    std::transform (inputs[0], inputs[0] + numFrames, mInputHistory.begin() + static_cast<std::ptrdiff_t> (mWritePosition),
                    [] (double x) { return static_cast<float> (x); });
}

} // namespace dsp
