/*
 * Turns blocks of audio into a tuner reading. process measures a smoothed level and, while that
 * passes a gate, filters the samples into a ring; once enough new samples have gathered, analyse
 * runs YIN on the ring, and confirmNote and accept decide which note is shown. Blocks that bring
 * no newly accepted note go through publishHoldOrSilence, which keeps the last note up for a short
 * time. Results leave through relaxed atomics that reading copies, so a reader on another thread
 * needs no lock. prepare must run before process, which otherwise returns at once.
 */
#include "PitchDetector.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr int frameLength = 1024;
// 2^11 = 2048 points, twice frameLength; the spare half is the zero padding that keeps the
// autocorrelation linear, so the two must change together.
constexpr int fftOrder = 11;
constexpr int fftSize = 1 << fftOrder;
// Half of frameLength, so even the longest lag still compares 512 pairs of samples.
constexpr int maxLagLimit = 512;
constexpr double analysisRateTarget = 24000.0;
constexpr int maxDecimation = 32;
constexpr double lowestPitchHz = 40.0;
constexpr float levelGate = 0.0015f;
constexpr float dipThreshold = 0.22f;
constexpr float acceptConfidence = 0.45f;
constexpr float switchConfidence = 0.62f;
constexpr int sightingsToSwitch = 2;
constexpr double holdSeconds = 0.4;
constexpr float levelTimeConstant = 0.05f;

// Channels 0 and 1 averaged (right is null for mono input). Non-finite input is taken as 0:
// it would otherwise stay in the level and filter states until the next reset.
inline float monoSample (const float* left, const float* right, int i) noexcept
{
    const float x = right != nullptr ? (right[i] + left[i]) * 0.5f : left[i];
    return std::isfinite (x) ? x : 0.0f;
}

inline const float* rightChannel (const juce::AudioBuffer<float>& input) noexcept
{
    return input.getNumChannels() >= 2 ? input.getReadPointer (1) : nullptr;
}
} // namespace

PitchDetector::PitchDetector() = default;

void PitchDetector::prepare (double rate)
{
    if (! std::isfinite (rate) || rate <= 0.0)
    {
        // An empty ring is the mark of an idle detector: process tests for it before it touches
        // any buffer.
        analysisRing.clear();
        reset();
        return;
    }

    // Decimating to about 24 kHz keeps the lag range, and so the lowest pitch, the same at every rate.
    sampleRate = rate;
    // 44100 / 24000 = 1.84 rounds to 2 and 96000 gives 4; the lower bound of 2 also applies to
    // rates where rounding would give 1 or 0.
    decimation = static_cast<int> (std::clamp (std::round (rate / analysisRateTarget), 2.0, static_cast<double> (maxDecimation)));
    // At 48 kHz this is min(512, 24000 / 40 = 600) = 512, so the lowest pitch there is 24000 /
    // 512, about 46.9 Hz.
    maxLag = std::min (maxLagLimit, static_cast<int> (rate / decimation / lowestPitchHz));
    // Counted in host samples, before decimation: about 53 ms at 48 kHz.
    hopSize = 2560;

    // The constants are 2 * pi times 20 Hz and 400 Hz. At 48 kHz the coefficients come to about
    // 0.9974 and 0.0498.
    dcBlockerCoefficient = 1.0f / (125.66371f / static_cast<float> (rate) + 1.0f);
    lowpassCoefficient = 2513.2742f / (static_cast<float> (rate) + 2513.2742f);

    // Holds exactly one frame before decimation, which fillAnalysisFrame relies on when it strides
    // through the whole ring.
    analysisRing.assign (static_cast<size_t> (frameLength * decimation), 0.0f);
    analysisFrame.assign (frameLength, 0.0f);
    normalisedDifference.assign (static_cast<size_t> (maxLag + 1), 0.0f);
    // The real-only transforms work in place on interleaved complex values and need twice the FFT
    // size in floats.
    fftBuffer.assign (2 * fftSize, 0.0f);
    energyPrefix.assign (frameLength + 1, 0.0f);

    if (fft == nullptr)
        fft = std::make_unique<juce::dsp::FFT> (fftOrder);

    reset();
}

void PitchDetector::reset() noexcept
{
    dcBlockerInput = dcBlockerOutput = lowpassState1 = lowpassState2 = 0.0f;
    meanSquare = 0.0f;
    ringWriteIndex = ringFill = samplesSinceAnalysis = 0;
    smoothedCents = 0.0f;
    // Starting at the limit means the hold has already run out, so nothing is held after a reset.
    secondsSinceDetection = holdSeconds;
    candidateNote = -1;
    candidateCount = 0;
    hasLastNote = false;
    lastFrequency = lastCents = lastConfidence = 0.0f;
    lastNote = -1;

    publish (publishedReading.signalPresent, false);
    publish (publishedReading.hasPitch, false);
    publish (publishedReading.holding, false);
    publish (publishedReading.frequencyHz, 0.0f);
    publish (publishedReading.midiNote, -1);
    publish (publishedReading.cents, 0.0f);
    publish (publishedReading.confidence, 0.0f);
    publish (publishedReading.rms, 0.0f);
}

void PitchDetector::process (const juce::AudioBuffer<float>& input) noexcept
{
    const int n = input.getNumSamples();
    if (analysisRing.empty() || input.getNumChannels() < 1 || n <= 0)
        return;

    // Advances in silence too, since this is the clock that ends a hold.
    secondsSinceDetection += n / sampleRate;

    const float rms = mixAndMeasure (input, n);
    const bool signalPresent = rms >= levelGate;
    publish (publishedReading.rms, rms);
    publish (publishedReading.signalPresent, signalPresent);

    // Below the gate neither the filters nor the ring advance, so the next sound is joined
    // directly to the samples from before the pause.
    if (signalPresent)
    {
        filterIntoRing (input, n);
        const int ringSize = static_cast<int> (analysisRing.size());
        ringFill = std::min (ringFill + n, ringSize);
        samplesSinceAnalysis += n;
        // Both conditions are needed: at 96 kHz the ring holds 4096 samples, so the first hop of
        // 2560 comes before it is full. A successful analyse has already published, and falling
        // through would mark the fresh note as held.
        if (samplesSinceAnalysis >= hopSize && ringFill >= ringSize && analyse())
            return;
    }

    publishHoldOrSilence();
}

float PitchDetector::mixAndMeasure (const juce::AudioBuffer<float>& input, int n) noexcept
{
    const float* left = input.getReadPointer (0);
    const float* right = rightChannel (input);
    float sum = 0.0f;
    for (int i = 0; i < n; ++i)
    {
        const float x = monoSample (left, right, i);
        sum += x * x;
    }
    // The decay follows the block's duration, which keeps the meter's speed independent of the
    // block size. 480 samples at 48 kHz are 10 ms, so decay = exp(-0.2) = 0.82 and the new block
    // weighs 0.18.
    const float decay = std::exp (-static_cast<float> (n / sampleRate) / levelTimeConstant);
    meanSquare = (sum / static_cast<float> (n)) * (1.0f - decay) + decay * meanSquare;
    return std::sqrt (meanSquare);
}

// A 20 Hz DC blocker and two 400 Hz one-pole low-pass stages.
void PitchDetector::filterIntoRing (const juce::AudioBuffer<float>& input, int n) noexcept
{
    const float a = lowpassCoefficient;
    const int ringSize = static_cast<int> (analysisRing.size());
    const float* left = input.getReadPointer (0);
    const float* right = rightChannel (input);
    for (int i = 0; i < n; ++i)
    {
        const float x = monoSample (left, right, i);
        // The previous input and output are the filter's memory; a constant input makes x -
        // dcBlockerInput zero, and the output then decays towards 0.
        const float y = (x + dcBlockerOutput - dcBlockerInput) * dcBlockerCoefficient;
        dcBlockerInput = x;
        dcBlockerOutput = y;
        lowpassState1 = (1.0f - a) * lowpassState1 + a * y;
        // Uses the first stage's value from this same sample. The two stages also damp what would
        // otherwise alias when fillAnalysisFrame skips samples.
        lowpassState2 = a * lowpassState1 + (1.0f - a) * lowpassState2;
        analysisRing[static_cast<size_t> (ringWriteIndex)] = lowpassState2;
        ringWriteIndex = (ringWriteIndex + 1) % ringSize;
    }
}

// Returns true when a note was accepted and published.
bool PitchDetector::analyse() noexcept
{
    // Cleared before the outcome is known, so a failed analysis also waits a full hop before the
    // next try.
    samplesSinceAnalysis = 0;
    float confidence = 0.0f;
    const float frequency = detectPitch (confidence);
    publish (publishedReading.confidence, confidence);

    const float reference = getReferenceHz();
    // With a 440 Hz reference, 446 Hz gives 69.23 and rounds to note 69. The -1 that detectPitch
    // returns for no pitch makes this NaN.
    const float noteValue = std::round (std::log2 (frequency / reference) * 12.0f + 69.0f);
    // Written as a negated "all good" test so that NaN fails it; the cast to int below needs a
    // finite value.
    if (! (frequency > 0.0f && confidence >= acceptConfidence && std::isfinite (noteValue)))
        return false;

    const int note = static_cast<int> (std::clamp (noteValue, 0.0f, 127.0f));
    if (! confirmNote (note, confidence))
        return false;

    accept (frequency, note, confidence, reference);
    return true;
}

// Once a note is shown, a different one must be seen confidently twice before it replaces it;
// until then the shown note is held.
bool PitchDetector::confirmNote (int note, float confidence) noexcept
{
    // The first note after a reset skips this test and passes on a single sighting.
    if (hasLastNote && note != lastNote)
    {
        if (confidence >= switchConfidence)
        {
            // With 40 shown, a 45 gives count 1 and a second 45 gives 2, which passes. A confident
            // 47 in between would start again at 1.
            if (note == candidateNote)
                ++candidateCount;
            else
            {
                candidateNote = note;
                candidateCount = 1;
            }
        }
        if (candidateCount < sightingsToSwitch)
        {
            // Restarting the hold clock makes publishHoldOrSilence keep the old note on display
            // while the new one awaits confirmation.
            secondsSinceDetection = 0.0;
            return false;
        }
    }
    return true;
}

void PitchDetector::accept (float frequency, int note, float confidence, float reference) noexcept
{
    // Distance from the note's exact pitch: 446 Hz against note 69 at 440 Hz is about +23.5 cents.
    float cents = std::log2 (frequency / (std::pow (2.0f, static_cast<float> (note - 69) / 12.0f) * reference)) * 1200.0f;
    // Must run before lastNote is overwritten. The same note moves slowly, so 10 followed by a
    // measured 20 gives 3.6 + 8.2 = 11.8; a new note starts from its own value, free of the old
    // one's deviation.
    if (note == lastNote)
        cents = cents * 0.18f + smoothedCents * 0.82f;
    smoothedCents = cents;

    lastFrequency = frequency;
    lastCents = cents;
    lastConfidence = confidence;
    lastNote = note;
    hasLastNote = true;
    candidateNote = -1;
    candidateCount = 0;
    secondsSinceDetection = 0.0;

    publish (publishedReading.hasPitch, true);
    publish (publishedReading.holding, false);
    publish (publishedReading.frequencyHz, frequency);
    publish (publishedReading.midiNote, note);
    publish (publishedReading.cents, smoothedCents);
}

void PitchDetector::publishHoldOrSilence() noexcept
{
    if (secondsSinceDetection < holdSeconds && hasLastNote)
    {
        // Overrides the value process has just published, because the level may already be below
        // the gate during a hold.
        publish (publishedReading.signalPresent, true);
        publish (publishedReading.hasPitch, true);
        publish (publishedReading.holding, true);
        publish (publishedReading.frequencyHz, lastFrequency);
        publish (publishedReading.midiNote, lastNote);
        publish (publishedReading.cents, lastCents);
        publish (publishedReading.confidence, lastConfidence);
        return;
    }

    publish (publishedReading.hasPitch, false);
    publish (publishedReading.holding, false);
    publish (publishedReading.frequencyHz, 0.0f);
    publish (publishedReading.midiNote, -1);
    publish (publishedReading.confidence, 0.0f);
    // The deviation glides back to 0 by a tenth per block instead of jumping.
    smoothedCents *= 0.9f;
    publish (publishedReading.cents, smoothedCents);
}

// YIN on the ring, decimated to about 24 kHz.
float PitchDetector::detectPitch (float& confidence) noexcept
{
    confidence = 0.0f;
    fillAnalysisFrame();
    const float energy = energyPrefix[frameLength];
    const float scale = autocorrelationScale();

    // The squared difference at lag t is the energy of the last N - t samples plus that of the
    // first N - t, minus twice the correlation. For a two-sample frame 1, 2 at lag 1: 4 + 1 - 2 *
    // 2 = 1, which is (1 - 2)^2.
    for (int t = 1; t <= maxLag; ++t)
        normalisedDifference[static_cast<size_t> (t)] = ((energy - energyPrefix[static_cast<size_t> (t)]) + energyPrefix[static_cast<size_t> (frameLength - t)])
                                                        - (scale * fftBuffer[static_cast<size_t> (t)]) * 2.0f;

    normalisedDifference[0] = 1.0f;
    float sum = 0.0f;
    for (int t = 1; t <= maxLag; ++t)
    {
        auto& value = normalisedDifference[static_cast<size_t> (t)];
        sum += value;
        // Divides each difference by the mean of those up to its lag: 4, 2 becomes 4 / 4 = 1 and 2
        // * 2 / 6 = 0.67. A silent frame has sum 0 and gets 1 everywhere, so findDip finds
        // nothing.
        value = sum > 0.0f ? static_cast<float> (t) * value / sum : 1.0f;
    }

    const int t = findDip();
    if (t < 0)
        return -1.0f;

    const auto value = [this] (int lag) { return normalisedDifference[static_cast<size_t> (lag)]; };
    // findDip returns only values below 0.22, so a detected pitch has a confidence above 0.78.
    confidence = 1.0f - value (t);
    float lag = static_cast<float> (t);
    if (t > 1 && t < maxLag)
    {
        // Fits a parabola through the dip and its neighbours. Values 0.3, 0.1, 0.2 give den = -0.6
        // and an offset of -0.1 / -0.6 = +0.17, towards the lower neighbour. A den near 0 means a
        // flat dip, and the whole lag is kept.
        const float den = (2.0f * value (t) - value (t + 1) - value (t - 1)) * 2.0f;
        if (std::abs (den) > 1e-6f)
            lag = static_cast<float> (t) + (value (t + 1) - value (t - 1)) / den;
    }
    return static_cast<float> (sampleRate / decimation) / lag;
}

void PitchDetector::fillAnalysisFrame() noexcept
{
    const int ringSize = static_cast<int> (analysisRing.size());
    energyPrefix[0] = 0.0f;
    for (int i = 0; i < frameLength; ++i)
    {
        // In a full ring the write index points at the oldest sample, so the frame runs from
        // oldest to newest.
        const float x = analysisRing[static_cast<size_t> ((ringWriteIndex + decimation * i) % ringSize)];
        analysisFrame[static_cast<size_t> (i)] = x;
        energyPrefix[static_cast<size_t> (i + 1)] = x * x + energyPrefix[static_cast<size_t> (i)];
    }
}

// Autocorrelation of the frame by FFT, zero-padded so that it is linear, left in fftBuffer.
// Returns the factor that makes lag 0 equal the frame's energy, whatever the FFT's own scaling.
float PitchDetector::autocorrelationScale() noexcept
{
    std::fill (fftBuffer.begin(), fftBuffer.end(), 0.0f);
    std::copy (analysisFrame.begin(), analysisFrame.end(), fftBuffer.begin());

    fft->performRealOnlyForwardTransform (fftBuffer.data());
    // Squared magnitudes with zero phase: their inverse transform is the autocorrelation of the
    // frame.
    for (int bin = 0; bin < fftSize; ++bin)
    {
        float& re = fftBuffer[static_cast<size_t> (2 * bin)];
        float& im = fftBuffer[static_cast<size_t> (2 * bin + 1)];
        re = im * im + re * re;
        im = 0.0f;
    }
    fft->performRealOnlyInverseTransform (fftBuffer.data());

    const float r0 = fftBuffer[0];
    return r0 > 0.0f ? energyPrefix[frameLength] / r0 : 0.0f;
}

// The first lag below the threshold, moved on to the bottom of its dip; -1 when there is none.
int PitchDetector::findDip() const noexcept
{
    for (int t = 2; t <= maxLag; ++t)
    {
        // Taking the first dip and not the deepest matters, because multiples of the period dip as
        // well and would read as lower octaves.
        if (normalisedDifference[static_cast<size_t> (t)] >= dipThreshold)
            continue;
        while (t + 1 <= maxLag && normalisedDifference[static_cast<size_t> (t)] > normalisedDifference[static_cast<size_t> (t + 1)])
            ++t;
        return t;
    }
    return -1;
}

TunerReading PitchDetector::reading() const noexcept
{
    // Each field is loaded on its own, so a read during an update can pair a new note with the
    // previous cents.
    const auto load = [] (const auto& field) { return field.load (std::memory_order_relaxed); };
    TunerReading r;
    r.signalPresent = load (publishedReading.signalPresent);
    r.hasPitch = load (publishedReading.hasPitch);
    r.holding = load (publishedReading.holding);
    r.frequencyHz = load (publishedReading.frequencyHz);
    r.midiNote = load (publishedReading.midiNote);
    r.cents = load (publishedReading.cents);
    r.confidence = load (publishedReading.confidence);
    r.rms = load (publishedReading.rms);
    r.referenceHz = load (publishedReading.referenceHz);
    return r;
}

float PitchDetector::getReferenceHz() const noexcept
{
    return publishedReading.referenceHz.load (std::memory_order_relaxed);
}

void PitchDetector::setReferenceHz (float hz) noexcept
{
    // analyse reads this afresh on each run, so a change shows with the next analysis and needs no
    // reset.
    publish (publishedReading.referenceHz, hz);
}

juce::String PitchDetector::noteName (int midiNote)
{
    static const char* const names[] = { "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B" };
    if (midiNote < 0 || midiNote > 127)
        return "?";
    // Note 69 gives index 9, "A"; the octave is not part of the name.
    return names[midiNote % 12];
}
