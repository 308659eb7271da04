#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_dsp/juce_dsp.h>

#include <atomic>
#include <memory>
#include <vector>

/** What the tuner shows: one analysis result, or the note being held. */
struct TunerReading
{
    bool signalPresent = false;
    bool hasPitch = false;
    bool holding = false;
    float frequencyHz = 0.0f;
    int midiNote = -1;
    float cents = 0.0f;
    float confidence = 0.0f;
    float rms = 0.0f;
    float referenceHz = 440.0f;
};

/** The tuner's pitch detector: filters the input, estimates the pitch with the YIN method at
    about 24 kHz whatever the host rate, and publishes a note and its deviation in cents from
    an adjustable reference for A. */
class PitchDetector
{
public:
    PitchDetector();

    /** Sizes the buffers for a host rate and resets; a rate that is not finite and positive
        leaves the detector idle. */
    void prepare (double sampleRate);

    /** Clears the analysis and the published reading; the reference stays. */
    void reset() noexcept;

    /** Takes in one block; channels 0 and 1 are averaged, further channels are ignored. */
    void process (const juce::AudioBuffer<float>& input) noexcept;

    /** A copy of the published reading, taken field by field. */
    TunerReading reading() const noexcept;

    /** The reference pitch of A (MIDI note 69) in Hz. */
    float getReferenceHz() const noexcept;

    /** Stores the reference pitch unchanged; callers keep it within 432 to 448 Hz. */
    void setReferenceHz (float hz) noexcept;

    /** "C" to "B" for MIDI notes 0 to 127, "?" for anything else. */
    static juce::String noteName (int midiNote);

private:
    struct PublishedReading
    {
        std::atomic<bool> signalPresent { false }, hasPitch { false }, holding { false };
        std::atomic<float> frequencyHz { 0.0f };
        std::atomic<int> midiNote { -1 };
        std::atomic<float> cents { 0.0f }, confidence { 0.0f }, rms { 0.0f };
        std::atomic<float> referenceHz { 440.0f };
    };

    float mixAndMeasure (const juce::AudioBuffer<float>& input, int n) noexcept;
    void filterIntoRing (const juce::AudioBuffer<float>& input, int n) noexcept;
    bool analyse() noexcept;
    bool confirmNote (int note, float confidence) noexcept;
    void accept (float frequency, int note, float confidence, float reference) noexcept;
    void publishHoldOrSilence() noexcept;
    float detectPitch (float& confidence) noexcept;
    void fillAnalysisFrame() noexcept;
    float autocorrelationScale() noexcept;
    int findDip() const noexcept;

    template <typename T>
    static void publish (std::atomic<T>& field, T value) noexcept { field.store (value, std::memory_order_relaxed); }

    double sampleRate = 44100.0;
    int maxLag = 512;
    int hopSize = 2560;
    int decimation = 2;
    float dcBlockerCoefficient = 0.997f;
    float lowpassCoefficient = 0.05f;
    float dcBlockerInput = 0.0f, dcBlockerOutput = 0.0f, lowpassState1 = 0.0f, lowpassState2 = 0.0f;
    float meanSquare = 0.0f;
    std::vector<float> analysisRing;
    int ringWriteIndex = 0;
    int ringFill = 0;
    int samplesSinceAnalysis = 0;
    std::vector<float> analysisFrame, normalisedDifference, fftBuffer, energyPrefix;
    std::unique_ptr<juce::dsp::FFT> fft;
    float smoothedCents = 0.0f;
    int candidateNote = -1;
    int candidateCount = 0;
    bool hasLastNote = false;
    float lastFrequency = 0.0f;
    int lastNote = -1;
    float lastCents = 0.0f;
    float lastConfidence = 0.0f;
    double secondsSinceDetection = 0.4;
    PublishedReading publishedReading;
};
