/*
 * Owns the per-channel output buffers and the pointer array that exposes them; prepareBuffers
 * sizes both, and getOutputPointers refills the array.
 */
#include "DSP.h"

#include <stdexcept>

namespace dsp
{

void DSP::prepareBuffers (size_t numChannels, size_t numFrames)
{
    // Channel 0 stands for all, since they are resized together.
    const size_t oldFrames = mOutputs.empty() ? 0 : mOutputs[0].size();

    if (numChannels != mOutputs.size())
    {
        mOutputs.resize (numChannels);
        resizeOutputPointers (numChannels);
    }
    else if (numFrames == oldFrames)
    {
        return;
    }

    // Zeros fill only added frames; existing samples stay.
    for (auto& channel : mOutputs)
        channel.resize (numFrames, 0.0);
}

void DSP::allocateOutputPointers (size_t n)
{
    // An existing array must be freed first, as resizeOutputPointers does.
    if (mOutputPointers != nullptr)
        throw std::runtime_error ("Tried to re-allocate over non-null mOutputPointers");
    mOutputPointers = std::make_unique<double*[]> (n);
    mOutputPointerCount = n;
}

void DSP::resizeOutputPointers (size_t n)
{
    if (mOutputPointerCount == n)
        return;
    freeOutputPointers();
    allocateOutputPointers (n);
}

void DSP::freeOutputPointers() noexcept
{
    mOutputPointers.reset();
    mOutputPointerCount = 0;
}

double** DSP::getOutputPointers() noexcept
{
    // Resizing can move a channel's storage, so addresses are fetched again.
    for (size_t c = 0; c < mOutputs.size(); ++c)
        mOutputPointers[c] = mOutputs[c].data();
    return mOutputPointers.get();
}

} // namespace dsp
