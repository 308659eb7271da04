#pragma once

#include "FirKernel.h"
#include "History.h"

#include <Eigen/Core>

#include <vector>

namespace dsp
{

/** An impulse response as decoded: mono samples and their rate. */
struct ImpulseResponseData
{
    std::vector<float> samples;
    double sampleRate = 0.0;
};

/** Direct-form convolution with an impulse response of at most 8192 taps, resampled to the
    processing rate and scaled by -18 dB at 48 kHz (less at higher rates, so that the level
    does not depend on the rate). On CPUs with AVX2 the taps are applied to many outputs at
    once; the result is the same up to float rounding. */
class ImpulseResponse : public History
{
public:
    /** Throws std::invalid_argument for an empty response, a non-finite sample, or a rate that
        is not finite and positive. */
    ImpulseResponse (const ImpulseResponseData& data, double sampleRate);

    /** Sizes the output and clears the history for blocks of up to maxFrames. */
    void prepare (size_t maxFrames);

    /** Convolves channel 0; every output channel carries the result. */
    double** process (double** inputs, size_t numChannels, size_t numFrames) override;

    /** Takes a block into the history without computing output. */
    void skipBlock (double** inputs, size_t numFrames);

private:
    void setWeights();
    void resampleSource();

    std::vector<float> mSourceSamples;
    double mSourceSampleRate;
    std::vector<float> mResampledSamples;
    double mProcessingSampleRate;
    size_t mMaxTaps = 8192;
    Eigen::VectorXf mTaps;
    fir::Kernel mKernel;
};

} // namespace dsp
