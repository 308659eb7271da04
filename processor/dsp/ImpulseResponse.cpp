/*
 * Convolves blocks of audio with a fixed set of taps. The constructor checks the response,
 * resamples it to the processing rate and stores it scaled and reversed. Each block first goes
 * into the float history, the kernel then reads it together with the samples before it, and only
 * after that does the write position advance.
 */
#include "ImpulseResponse.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace dsp
{

namespace
{

bool isPositiveRate (double rate)
{
    return std::isfinite (rate) && rate > 0.0;
}

} // namespace

ImpulseResponse::ImpulseResponse (const ImpulseResponseData& data, double sampleRate)
    : mSourceSamples (data.samples), mSourceSampleRate (data.sampleRate), mProcessingSampleRate (sampleRate), mKernel (fir::fastestKernel())
{
    // With no sample there is no tap, and the required history would wrap around.
    if (mSourceSamples.empty())
        throw std::invalid_argument ("ImpulseResponse: the impulse response holds no samples");
    if (! std::all_of (mSourceSamples.begin(), mSourceSamples.end(), [] (float s) { return std::isfinite (s); }))
        throw std::invalid_argument ("ImpulseResponse: the impulse response holds a sample that is not finite");
    if (! isPositiveRate (mSourceSampleRate) || ! isPositiveRate (mProcessingSampleRate))
        throw std::invalid_argument ("ImpulseResponse: sample rates must be finite and positive");

    setWeights();
}

void ImpulseResponse::setWeights()
{
    if (mSourceSampleRate == mProcessingSampleRate)
        mResampledSamples = mSourceSamples;
    else
        resampleSource();

    const size_t length = std::min (mResampledSamples.size(), mMaxTaps);
    // At 96000 Hz the gain is half that at 48000 Hz, because the resampled response then has twice
    // as many samples to sum.
    const auto gain = static_cast<float> (0.12589254117941673 * 48000.0 / mProcessingSampleRate);

    mTaps.resize (static_cast<Eigen::Index> (length));
    // Reversed, because the kernel walks forward through the history: the first sample of the
    // response lands in the last tap and so meets the newest input.
    for (size_t k = 0; k < length; ++k)
        mTaps[static_cast<Eigen::Index> (length - 1 - k)] = gain * mResampledSamples[k];

    mRequiredHistory = length - 1;
}

// Catmull-Rom cubic through the source samples, with a zero on either side. Only the first
// mMaxTaps samples are ever used, so the resampling stops there.
void ImpulseResponse::resampleSource()
{
    const size_t n = mSourceSamples.size();
    std::vector<float> padded (n + 2, 0.0f);
    std::copy (mSourceSamples.begin(), mSourceSamples.end(), padded.begin() + 1);

    const auto last = static_cast<long long> (padded.size()) - 1;
    const auto at = [&padded, last] (long long index)
    { return static_cast<double> (padded[static_cast<size_t> (std::clamp (index, 0LL, last))]); };

    const double dx = 1.0 / mSourceSampleRate;
    const double end = static_cast<double> (n + 1) * dx;
    const double step = 1.0 / mProcessingSampleRate;

    mResampledSamples.clear();
    // The leading zero sits at time 0, so starting at dx makes the first output equal to the first
    // source sample; the trailing zero sits at (n + 1) * dx, where the loop ends.
    for (double t = dx + 0.0; t < end && mResampledSamples.size() < mMaxTaps; t += step)
    {
        const auto i = static_cast<long long> (std::floor (t / dx));
        const double u = (t - static_cast<double> (i) * dx) / dx;
        const double p0 = at (i - 1), p1 = at (i), p2 = at (i + 1), p3 = at (i + 2);
        // At u = 0 this is p1; halfway between two samples, at u = 0.5, it is (-p0 + 9 * p1 + 9 *
        // p2 - p3) / 16.
        const double y = p1 + (u * 0.5) * ((p2 - p0) + u * ((2.0 * p0 - 5.0 * p1 + 4.0 * p2 - p3) + u * (3.0 * (p1 - p2) + p3 - p0)));
        mResampledSamples.push_back (static_cast<float> (y));
    }
}

void ImpulseResponse::prepare (size_t maxFrames)
{
    prepareBuffers (1, maxFrames);
    // The same size that ensureHistorySize asks for, so blocks of up to maxFrames do not grow the
    // history, and thereby clear it, in the middle of a stream.
    mInputHistory.assign (10 * std::max (maxFrames, mRequiredHistory), 0.0f);
    mWritePosition = mRequiredHistory;
}

double** ImpulseResponse::process (double** inputs, size_t numChannels, size_t numFrames)
{
    prepareBuffers (numChannels, numFrames);
    updateHistory (inputs, numChannels, numFrames);

    auto& out = mOutputs[0];
    mKernel (mTaps.data(), static_cast<int> (mTaps.size()), mInputHistory.data() + (mWritePosition - mRequiredHistory), out.data(),
             static_cast<int> (numFrames));

    for (size_t c = 1; c < numChannels; ++c)
        std::copy (out.begin(), out.end(), mOutputs[c].begin());

    advanceHistory (numFrames);
    return getOutputPointers();
}

// Keeps the history continuous, so that the next process call convolves with the skipped samples
// instead of older ones.
void ImpulseResponse::skipBlock (double** inputs, size_t numFrames)
{
    updateHistory (inputs, 1, numFrames);
    advanceHistory (numFrames);
}

} // namespace dsp
