#pragma once

#include "CaptureBank.h"
#include "dsp/ResamplingContainer.h"
#include "engine/base/dsp.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

/** The capture bank: picks the capture for the AMP position and the amplifier, runs it on the
    mono signal, and crossfades over 0.2 s when the choice changes. Captures run at their own
    rate; at any other host rate they are resampled around. */
class BoostModelEngine
{
public:
    using Resampler = dsp::ResamplingContainer<double, 1, 12>;

    BoostModelEngine();

    /** Takes over the bank (index = CaptureBank::settingsPerAmplifier x amplifier index + setting step) and the captures' rate. */
    void setModels (std::vector<std::shared_ptr<tone::DSP>> models, double modelSampleRate);

    /** The bank index for an AMP position from 0 to 1 (NaN counts as 0) and an amplifier index,
        both limited to the bank. */
    int modelIndexFor (float gain01, int ampIndex) const noexcept;

    /** Selects a capture at once, without a crossfade; an index outside the bank selects none. */
    void selectInitialModel (int index);

    /** Readies the engine for a host rate and block size and returns the latency in host samples
        (0 at the captures' rate). Resets every capture and selects the wanted one without a
        crossfade. Throws what the resamplers and the captures throw. */
    int prepare (double hostSampleRate, int maxBlockSize);

    /** Runs n host-rate samples from in to out (which must not overlap); silence before the
        first preparation, the dry signal when no capture is selected. */
    void process (const double* in, double* out, int n);

    /** The wanted bank index; written from any thread, picked up by the next process call. */
    std::atomic<int> targetModelIndex { 0 };

    /** The bank index the audio thread last acted on. */
    int activeModelIndex = 0;

private:
    void processPiece (double* in, double* out, int n);
    void followTarget();
    void mixCrossfade (double* out, int n);
    void seedSmoother (float value) noexcept;
    void stopCrossfade() noexcept;
    std::shared_ptr<tone::DSP> modelAt (int index) const;
    void runModel (const std::shared_ptr<tone::DSP>& model, Resampler& container, double* in, double* out, int n);

    int stepsPerAmp = 1;
    uint32_t crossfadeLength = 9600;
    uint32_t crossfadePosition = 0;
    bool crossfading = false;
    float smootherB0 = 0.0f, smootherB1 = 0.0f, smootherA1 = 0.0f;
    float smootherLastInput = 0.0f, smootherLastOutput = 0.0f;
    std::vector<std::shared_ptr<tone::DSP>> models;
    std::shared_ptr<tone::DSP> currentModel;
    std::shared_ptr<tone::DSP> previousModel;
    Resampler currentResampler { CaptureBank::sampleRate };
    Resampler previousResampler { CaptureBank::sampleRate };
    std::vector<double> previousOutput;
    double hostSampleRate = CaptureBank::sampleRate;
    double modelSampleRate = CaptureBank::sampleRate;
    int maxBlockSize = 0;
};
