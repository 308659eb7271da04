/*
 * Sends external audio through an up-converter, the caller's function and a down-converter, all
 * fed from buffers sized once per rate. A reset checks the rate, builds or reuses the converters,
 * zeroes the buffers and then pushes silence through, which fixes the latency and gives the
 * kernels the samples they need ahead of the first block. Processing cuts a block into pieces that
 * fit the buffers, and both converters keep their remainder from piece to piece. A null
 * upConverter marks a container that is not set up.
 */
#include "ResamplingContainer.h"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <stdexcept>

namespace dsp
{

template <typename SampleType, int NumChannels, int LanczosOrder>
ResamplingContainer<SampleType, NumChannels, LanczosOrder>::ResamplingContainer (double encapsulatedRate)
    : encapsulatedSampleRate (encapsulatedRate)
{
    if (! std::isfinite (encapsulatedRate) || encapsulatedRate <= 0.0)
        throw std::invalid_argument ("ResamplingContainer: the encapsulated sample rate must be finite and positive");
}

template <typename SampleType, int NumChannels, int LanczosOrder>
void ResamplingContainer<SampleType, NumChannels, LanczosOrder>::reset (double rate)
{
    // maxExternalBlockSize is 0 before the first set-up and after a failed one, so another reset
    // at the same rate then builds everything instead of using null converters.
    if (rate == externalSampleRate && maxExternalBlockSize == maxPieceLength)
    {
        // Kept counters would leave the read position wherever the samples played so far put it.
        upConverter->reset();
        downConverter->reset();
        startConverters();
        return;
    }

    const double ratio = rate / encapsulatedSampleRate;
    // Negating the whole range test also rejects a NaN ratio, which fails both comparisons.
    if (! (ratio >= minExternalPerEncapsulated && ratio <= maxExternalPerEncapsulated))
        throw std::runtime_error ("ResamplingContainer: sample rate " + std::to_string (rate) + " is outside the supported range");

    // Until the set-up is complete, a failure must not leave a half-built container that looks ready.
    forgetSetUp();

    // At 44100 Hz around 48000 Hz the ratio is 0.91875, so a full piece of 8192 needs 8916.46
    // encapsulated frames, rounded up to 8917.
    const int encapsulatedFrames = static_cast<int> (std::ceil (maxPieceLength / ratio));
    const auto bytes = [] (int frames) { return frames * static_cast<int> (sizeof (SampleType)); };
    externalScratch.resize (bytes (maxPieceLength), true);
    encapsulatedInput.resize (bytes (encapsulatedFrames), true);
    encapsulatedOutput.resize (bytes (encapsulatedFrames), true);
    // The pointers are taken after the resizes, because growing a buffer may move its memory.
    pointAt (externalScratchPointers, externalScratch);
    pointAt (encapsulatedInputPointers, encapsulatedInput);
    pointAt (encapsulatedOutputPointers, encapsulatedOutput);

    upConverter = std::make_unique<LanczosRateConverter> (static_cast<float> (rate), static_cast<float> (encapsulatedSampleRate));
    downConverter = std::make_unique<LanczosRateConverter> (static_cast<float> (encapsulatedSampleRate), static_cast<float> (rate));

    externalSampleRate = rate;
    externalPerEncapsulated = ratio;
    // Both sizes must be set before startConverters, which zeroes that many frames; with sizes of
    // 0 the pre-population could push whatever the new memory holds.
    maxEncapsulatedBlockSize = encapsulatedFrames;
    maxExternalBlockSize = maxPieceLength;

    startConverters();
}

template <typename SampleType, int NumChannels, int LanczosOrder>
void ResamplingContainer<SampleType, NumChannels, LanczosOrder>::startConverters()
{
    clearBuffers();
    try
    {
        prepopulate();
    }
    catch (...)
    {
        // Dropping the converters makes process output silence after a failed start, and makes the
        // next reset build them again.
        forgetSetUp();
        throw;
    }
}

template <typename SampleType, int NumChannels, int LanczosOrder>
void ResamplingContainer<SampleType, NumChannels, LanczosOrder>::forgetSetUp() noexcept
{
    maxExternalBlockSize = 0;
    upConverter.reset();
    downConverter.reset();
}

template <typename SampleType, int NumChannels, int LanczosOrder>
void ResamplingContainer<SampleType, NumChannels, LanczosOrder>::prepopulate()
{
    // The count is worked out backwards from the output. At 44100 Hz around 48000 Hz the
    // down-converter needs 15 samples before two outputs can be popped, and the up-converter needs
    // 27 zeros to supply them.
    const size_t needed = downConverter->samplesRequiredFor (1);
    const size_t zeros = upConverter->samplesRequiredFor (needed);

    upConverter->push (channels (externalScratchPointers), zeros);
    const size_t got = upConverter->pop (channels (encapsulatedInputPointers), needed);
    if (got < needed)
        throw std::runtime_error ("Didn't get enough samples required for pre-population!");
    // The function is not run on this silence; encapsulatedOutput still holds the zeros from
    // clearBuffers and serves as its result.
    downConverter->push (channels (encapsulatedOutputPointers), got);

    // Each converter centres its kernel one of its input samples behind its read position:
    // one external sample in the up-converter, one encapsulated sample in the down-converter.
    const double delay = static_cast<double> (zeros) + LanczosRateConverter::readDelay
                         + LanczosRateConverter::readDelay * upConverter->inputSamplesPerOutput();
    // With the 27 zeros of the example above this is 27 + 1 + 0.91875 = 28.92, reported as 29.
    latency = static_cast<int> (std::lround (delay));
}

template <typename SampleType, int NumChannels, int LanczosOrder>
void ResamplingContainer<SampleType, NumChannels, LanczosOrder>::process (SampleType** inputs, SampleType** outputs, int numFrames,
                                                                         const BlockFunction& function)
{
    if (numFrames <= 0)
        return;

    if (upConverter == nullptr)
    {
        for (int c = 0; c < NumChannels; ++c)
            std::fill_n (outputs[c], numFrames, SampleType (0));
        return;
    }

    // The work buffers hold one piece; splitting gives the same output as one long call.
    for (int done = 0; done < numFrames;)
    {
        const int piece = std::min (numFrames - done, maxExternalBlockSize);
        SampleType* pieceIn[NumChannels];
        SampleType* pieceOut[NumChannels];
        for (int c = 0; c < NumChannels; ++c)
        {
            pieceIn[c] = inputs[c] + done;
            pieceOut[c] = outputs[c] + done;
        }
        processPiece (pieceIn, pieceOut, piece, function);
        done += piece;
    }
}

template <typename SampleType, int NumChannels, int LanczosOrder>
void ResamplingContainer<SampleType, NumChannels, LanczosOrder>::processPiece (SampleType** inputs, SampleType** outputs, int numFrames,
                                                                              const BlockFunction& function)
{
    auto** encapsulatedIn = channels (encapsulatedInputPointers);
    auto** encapsulatedOut = channels (encapsulatedOutputPointers);

    // The input is copied into the ring before anything is written to outputs, so the two may be
    // the same memory.
    upConverter->push (inputs, static_cast<size_t> (numFrames));

    const auto sliceLimit = static_cast<size_t> (std::ceil (numFrames / externalPerEncapsulated));
    // Ends when fewer than two samples can be popped, so one may wait for the next piece. The
    // slice limit, 558 for 512 frames at a ratio of 0.91875, keeps each slice within the work
    // buffers because a piece has at most 8192 frames.
    while (upConverter->samplesRequiredFor (1) == 0)
    {
        const size_t slice = upConverter->pop (encapsulatedIn, sliceLimit);
        if (slice > sliceLimit)
            throw std::runtime_error ("Got more encapsulated samples than the encapsulated DSP is prepared to handle!");
        function (encapsulatedIn, encapsulatedOut, static_cast<int> (slice));
        downConverter->push (encapsulatedOut, slice);
    }

    const auto got = static_cast<int> (downConverter->pop (outputs, static_cast<size_t> (numFrames)));
    if (got < numFrames)
        repeatLastSample (outputs, got, numFrames);

    upConverter->renormalizePhases();
    downConverter->renormalizePhases();
}

template <typename SampleType, int NumChannels, int LanczosOrder>
void ResamplingContainer<SampleType, NumChannels, LanczosOrder>::repeatLastSample (SampleType** outputs, int got, int numFrames)
{
    std::cerr << "Did not yield enough samples (" << got << ") to provide the required output buffer (expected" << numFrames
              << ")! Filling with last sample..." << std::endl;
    // With got at 0 there is no last sample to repeat, so the block is filled with silence.
    for (int c = 0; c < NumChannels; ++c)
        std::fill (outputs[c] + got, outputs[c] + numFrames, got > 0 ? outputs[c][got - 1] : SampleType (0));
}

// The phase counters are left alone, so the number of samples held and the latency stay the same
// and processing can go on without a reset.
template <typename SampleType, int NumChannels, int LanczosOrder>
void ResamplingContainer<SampleType, NumChannels, LanczosOrder>::clearBuffers() noexcept
{
    const auto zero = [] (GrowableBuffer& buffer, int frames)
    {
        // The data is null before the first reset, when there is nothing to zero.
        if (auto* samples = static_cast<SampleType*> (buffer.data()))
            std::fill_n (samples, frames, SampleType (0));
    };
    zero (externalScratch, maxExternalBlockSize);
    zero (encapsulatedInput, maxEncapsulatedBlockSize);
    zero (encapsulatedOutput, maxEncapsulatedBlockSize);

    if (upConverter != nullptr)
        upConverter->clear();
    if (downConverter != nullptr)
        downConverter->clear();
}

template <typename SampleType, int NumChannels, int LanczosOrder>
void ResamplingContainer<SampleType, NumChannels, LanczosOrder>::pointAt (GrowableBuffer& pointers, GrowableBuffer& samples)
{
    pointers.resize (0, false);
    auto** entries = static_cast<SampleType**> (pointers.resize (static_cast<int> (NumChannels * sizeof (SampleType*)), false));
    entries[0] = static_cast<SampleType*> (samples.data());
}

// The member definitions are in this source file and the header declares this instantiation
// extern, so callers link against the code generated here.
template class ResamplingContainer<double, 1, 12>;

} // namespace dsp
