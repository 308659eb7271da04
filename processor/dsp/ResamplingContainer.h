#pragma once

#include "GrowableBuffer.h"
#include "LanczosRateConverter.h"

#include <functional>
#include <memory>
#include <type_traits>

namespace dsp
{

/** Runs a block function that works at a fixed "encapsulated" sample rate on blocks at any
    other ("external") rate: each block is converted to the encapsulated rate, processed in
    slices and converted back. The delay this adds is latencySamples(). */
template <typename SampleType, int NumChannels, int LanczosOrder>
class ResamplingContainer
{
    static_assert (std::is_same_v<SampleType, double> && NumChannels == 1 && LanczosOrder == LanczosKernelTable::order,
                   "the rate converter handles one channel of doubles at order 12");

public:
    /** Processes the given number of frames at the encapsulated rate, from the first channel array to the second. */
    using BlockFunction = std::function<void (SampleType**, SampleType**, int)>;

    /** Longest piece of a block, in external samples, that passes the converters at once;
        longer blocks are split into such pieces. */
    static constexpr int maxPieceLength = 8192;

    /** The range of external rates, as multiples of the encapsulated rate (8 to 768 kHz around 48 kHz). */
    static constexpr double minExternalPerEncapsulated = 1.0 / 6.0;
    static constexpr double maxExternalPerEncapsulated = 16.0;

    /** Throws std::invalid_argument when the rate is not finite and positive. */
    explicit ResamplingContainer (double encapsulatedSampleRate);

    ResamplingContainer (ResamplingContainer&&) noexcept = default;
    ResamplingContainer& operator= (ResamplingContainer&&) noexcept = default;

    /** Prepares for an external rate. Afterwards the container is as a new one reset at that
        rate: nothing played before is heard or changes the output, and the delay is the same.
        At the rate of the last reset the converters and buffers are reused. Throws
        std::runtime_error for a rate outside the supported range. */
    void reset (double externalSampleRate);

    /** Runs one block of any length at the external rate through the function. Outputs silence
        before the first reset. */
    void process (SampleType** inputs, SampleType** outputs, int numFrames, const BlockFunction& function);

    /** Zeroes every buffered sample. */
    void clearBuffers() noexcept;

    /** The delay of the output behind the input in external samples, rounded to the nearest sample. */
    int latencySamples() const noexcept { return latency; }

private:
    void processPiece (SampleType** inputs, SampleType** outputs, int numFrames, const BlockFunction& function);
    void startConverters();
    void prepopulate();
    void forgetSetUp() noexcept;
    void repeatLastSample (SampleType** outputs, int got, int numFrames);
    static void pointAt (GrowableBuffer& pointers, GrowableBuffer& samples);
    static SampleType** channels (GrowableBuffer& pointers) noexcept { return static_cast<SampleType**> (pointers.data()); }

    double encapsulatedSampleRate;
    double externalSampleRate = 0.0;
    double externalPerEncapsulated = 0.0;
    int maxExternalBlockSize = 0;
    int maxEncapsulatedBlockSize = 0;
    int latency = 0;

    std::unique_ptr<LanczosRateConverter> upConverter;
    std::unique_ptr<LanczosRateConverter> downConverter;

    GrowableBuffer externalScratch, encapsulatedInput, encapsulatedOutput;
    GrowableBuffer externalScratchPointers, encapsulatedInputPointers, encapsulatedOutputPointers;
};

extern template class ResamplingContainer<double, 1, 12>;

} // namespace dsp
