#pragma once

#include <cstddef>
#include <memory>
#include <vector>

namespace dsp
{

/** A block processor on doubles that owns one output buffer per channel. */
class DSP
{
public:
    DSP() = default;
    virtual ~DSP() = default;

    DSP (const DSP&) = delete;
    DSP& operator= (const DSP&) = delete;

    /** Processes numFrames samples and returns one pointer per output channel, valid until the next call. */
    virtual double** process (double** inputs, size_t numChannels, size_t numFrames) = 0;

    /** Sizes the output buffers; growing fills with zeros. */
    virtual void prepareBuffers (size_t numChannels, size_t numFrames);

protected:
    /** Allocates n channel pointers; throws std::runtime_error when an array is already there. */
    void allocateOutputPointers (size_t n);

    /** Replaces the channel-pointer array by one of n entries, unless it has n already. */
    void resizeOutputPointers (size_t n);

    /** Deletes the channel-pointer array. */
    void freeOutputPointers() noexcept;

    /** Points each entry at its output channel and returns the array. */
    double** getOutputPointers() noexcept;

    std::vector<std::vector<double>> mOutputs;
    std::unique_ptr<double*[]> mOutputPointers;
    size_t mOutputPointerCount = 0;
};

} // namespace dsp
