/*
 * Checks the tuner's pitch detector by feeding it sines block by block and looking at the reading
 * after each block. A detector is prepared with a sample rate, then collects samples across calls
 * to process until an analysis is due, so block size and elapsed samples decide when a reading
 * changes. ToneFeeder supplies most of the signal and keeps its phase, so that a change of
 * frequency does not add a click. Other tests build their buffers by hand where channels must
 * differ or where allocations are counted.
 */
#include "PitchDetector.h"

#include "support/allocation_counter.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>
#include <vector>

namespace
{

constexpr double pi = 3.141592653589793;

// Equal temperament counted from note 69, which sits at the reference: note 40 gives 440 *
// 2^(-29/12), about 82.41 Hz.
double noteFrequency (int midiNote, double reference = 440.0)
{
    return reference * std::pow (2.0, (midiNote - 69) / 12.0);
}

/** Feeds a tone block by block, keeping its phase across calls and frequency changes. */
class ToneFeeder
{
public:
    // Keeps a reference to the detector, which must outlive the feeder. The rate only shapes the
    // sine; preparing the detector is left to the caller, so the two rates can differ on purpose.
    ToneFeeder (PitchDetector& d, double rate, int blockSize, int channels = 1)
        : detector (d), sampleRate (rate), buffer (channels, blockSize) {}

    /** Feeds the given number of blocks of a sine; returns the reading after each block. */
    std::vector<TunerReading> feed (double frequency, double amplitude, int blocks)
    {
        std::vector<TunerReading> readings;
        for (int b = 0; b < blocks; ++b)
        {
            for (int i = 0; i < buffer.getNumSamples(); ++i)
            {
                const auto sample = static_cast<float> (amplitude * std::sin (phase));
                // Wrapping at each sample keeps the phase small and the sine accurate over long
                // runs. The phase also moves on at amplitude 0, so silence does not break the
                // tone's timing.
                phase = std::fmod (phase + 2.0 * pi * frequency / sampleRate, 2.0 * pi);
                for (int c = 0; c < buffer.getNumChannels(); ++c)
                    buffer.setSample (c, i, sample);
            }
            detector.process (buffer);
            readings.push_back (detector.reading());
        }
        return readings;
    }

    /** Feeds about the given number of seconds; returns the last reading. */
    TunerReading feedSeconds (double frequency, double amplitude, double seconds)
    {
        // Rounds up to whole blocks: 1 s at 48 kHz in blocks of 512 is 93.75, so 94 are fed. The
        // time must be above zero, because back() needs at least one reading.
        const int blocks = static_cast<int> (std::ceil (seconds * sampleRate / buffer.getNumSamples()));
        return feed (frequency, amplitude, blocks).back();
    }

    // Lets a test put its own samples in the block and pass it to the detector; the next feed
    // overwrites them all.
    juce::AudioBuffer<float>& block() { return buffer; }

private:
    PitchDetector& detector;
    double sampleRate;
    juce::AudioBuffer<float> buffer;
    double phase = 0.0;
};

TEST (PitchDetector, OpenStringsAndA440ReadTrueAtEveryRate)
{
    const int notes[] = { 40, 45, 50, 55, 59, 64, 69 }; // E2 A2 D3 G3 B3 E4, A4
    for (double rate : { 44100.0, 48000.0, 88200.0, 96000.0, 192000.0 })
    {
        for (int note : notes)
        {
            // A new detector for each note, so no note held from the previous one can satisfy the
            // checks.
            PitchDetector detector;
            detector.prepare (rate);
            ToneFeeder feeder (detector, rate, 512);
            const auto r = feeder.feedSeconds (noteFrequency (note), 0.3, 1.0);
            EXPECT_TRUE (r.hasPitch) << rate << " " << note;
            EXPECT_EQ (r.midiNote, note) << rate << " " << note;
            EXPECT_NEAR (r.cents, 0.0f, 0.5f) << rate << " " << note;
            // A ratio of 1.0003 is about 0.52 cents, so this limit matches the one on the cents.
            EXPECT_NEAR (r.frequencyHz, noteFrequency (note), noteFrequency (note) * 0.0003) << rate << " " << note;
        }
    }
}

TEST (PitchDetector, TheReferencePitchShiftsTheCents)
{
    PitchDetector detector;
    detector.prepare (48000.0);
    // 440 Hz lies 31.77 cents above 432 Hz. That is less than half a semitone, so the note stays
    // 69 and only the cents move.
    detector.setReferenceHz (432.0f);
    ToneFeeder feeder (detector, 48000.0, 480);
    const auto r = feeder.feedSeconds (440.0, 0.3, 1.0);
    EXPECT_EQ (r.midiNote, 69);
    EXPECT_NEAR (r.cents, 1200.0 * std::log2 (440.0 / 432.0), 0.5); // +31.77
    EXPECT_EQ (r.referenceHz, 432.0f);
    EXPECT_EQ (detector.getReferenceHz(), 432.0f);
}

TEST (PitchDetector, TheFirstAnalysisWaitsForAFullRingOfSignal)
{
    // 2560 samples (the hop) at 44.1 and 48 kHz; at higher rates the decimated ring is longer.
    for (const auto& [rate, firstAnalysis] : { std::pair { 44100.0, 2560 }, std::pair { 48000.0, 2560 },
                                               std::pair { 96000.0, 4096 }, std::pair { 192000.0, 8192 } })
    {
        PitchDetector detector;
        detector.prepare (rate);
        // A feeder has a fixed block size, so two of them share the detector: one stops a sample
        // short, the other adds just that sample. Its phase starts at 0, so the added sample is
        // 0.0 and matters by completing the count, not by its value.
        ToneFeeder tooShort (detector, rate, firstAnalysis - 1), lastSample (detector, rate, 1);
        EXPECT_FALSE (tooShort.feed (220.0, 0.3, 1).back().hasPitch) << rate;
        EXPECT_TRUE (lastSample.feed (220.0, 0.3, 1).back().hasPitch) << rate;

        // Signal below the level gate does not count.
        PitchDetector quiet;
        quiet.prepare (rate);
        ToneFeeder soft (quiet, rate, 512);
        // Half a second is several times the longest wait above, so a missing pitch here is not
        // due to a lack of samples.
        const auto r = soft.feedSeconds (220.0, 0.001, 0.5);
        EXPECT_FALSE (r.signalPresent) << rate;
        EXPECT_FALSE (r.hasPitch) << rate;
    }
}

TEST (PitchDetector, ANoteIsHeldForPointFourSecondsThenTheCentsDecay)
{
    // 375 samples at 48 kHz are 2^-7 s, so the block times add up exactly.
    PitchDetector detector;
    detector.prepare (48000.0);
    // Puts the cents near +31.8. With the reference at 440 they would be close to 0 and their
    // decay could not be seen.
    detector.setReferenceHz (432.0f);
    ToneFeeder feeder (detector, 48000.0, 375);
    const auto tone = feeder.feed (440.0, 0.3, 128);
    ASSERT_TRUE (tone.back().hasPitch);
    const auto silence = feeder.feed (440.0, 0.0, 120);

    // Find the last acceptance: a pitch that is not held.
    int accepted = -1;
    // The tone and the silence are searched as one run, because an analysis early in the silence
    // can still accept the tone left in its window.
    std::vector<TunerReading> all (tone);
    all.insert (all.end(), silence.begin(), silence.end());
    for (int b = 0; b < static_cast<int> (all.size()); ++b)
        if (all[static_cast<size_t> (b)].hasPitch && ! all[static_cast<size_t> (b)].holding)
            accepted = b;
    ASSERT_GE (accepted, 0);

    // 51 blocks last 0.398 s and 52 last 0.406 s, so the note must still be held in the 51st block
    // after the acceptance and be gone in the 52nd.
    const int holdBlocks = 51; // 51 x 2^-7 s < 0.4 s <= 52 x 2^-7 s
    for (int b = accepted + 1; b <= accepted + holdBlocks; ++b)
    {
        const auto& r = all[static_cast<size_t> (b)];
        ASSERT_TRUE (r.hasPitch && r.holding && r.signalPresent) << b;
        ASSERT_EQ (r.midiNote, 69) << b;
        ASSERT_EQ (r.cents, all[static_cast<size_t> (accepted)].cents) << b;
    }
    const auto& released = all[static_cast<size_t> (accepted + holdBlocks + 1)];
    EXPECT_FALSE (released.hasPitch);
    EXPECT_FALSE (released.holding);
    EXPECT_EQ (released.midiNote, -1);
    EXPECT_EQ (released.frequencyHz, 0.0f);
    EXPECT_EQ (released.confidence, 0.0f);
    // Release clears the note, frequency and confidence at once, but the cents fall gradually: a
    // value of 31.77 would be followed by about 28.59.
    const auto& next = all[static_cast<size_t> (accepted + holdBlocks + 2)];
    EXPECT_GT (released.cents, 20.0f);
    EXPECT_FLOAT_EQ (next.cents, released.cents * 0.9f);
    EXPECT_FALSE (all.back().signalPresent);
}

TEST (PitchDetector, ANewNoteNeedsTwoConfidentAnalyses)
{
    // Blocks of one hop: every block ends in one analysis of fresh signal.
    PitchDetector detector;
    detector.prepare (48000.0);
    ToneFeeder feeder (detector, 48000.0, 2560);
    EXPECT_EQ (feeder.feed (440.0, 0.3, 4).back().midiNote, 69);

    // The first analysis of note 70 leaves 69 in place, marked as held; the second accepts the new
    // note and ends the hold.
    const auto change = feeder.feed (noteFrequency (70), 0.3, 2);
    EXPECT_EQ (change[0].midiNote, 69);
    EXPECT_TRUE (change[0].holding);
    EXPECT_EQ (change[1].midiNote, 70);
    EXPECT_FALSE (change[1].holding);
}

TEST (PitchDetector, TwoChannelsAreAveraged)
{
    PitchDetector detector;
    detector.prepare (48000.0);
    // Channels 0 and 1 are exact opposites, so their average is exactly 0 and the level can be
    // compared without a tolerance. If channel 2 were averaged in, a third of the sine would
    // remain.
    juce::AudioBuffer<float> buffer (3, 512);
    for (int b = 0; b < 100; ++b)
    {
        for (int i = 0; i < 512; ++i)
        {
            const auto x = static_cast<float> (0.3 * std::sin (2.0 * pi * 220.0 * (b * 512 + i) / 48000.0));
            buffer.setSample (0, i, x);
            buffer.setSample (1, i, -x);
            buffer.setSample (2, i, x); // ignored
        }
        detector.process (buffer);
    }
    EXPECT_FALSE (detector.reading().signalPresent);
    EXPECT_EQ (detector.reading().rms, 0.0f);
}

TEST (PitchDetector, BadInputLeavesItWorking)
{
    PitchDetector unprepared;
    juce::AudioBuffer<float> buffer (1, 64);
    buffer.clear();
    unprepared.process (buffer);
    EXPECT_EQ (unprepared.reading().midiNote, -1);

    // The feeder still runs at 48 kHz: a loud tone must go unnoticed after prepare was given an
    // unusable rate.
    for (double rate : { 0.0, -48000.0, std::nan (""), std::numeric_limits<double>::infinity() })
    {
        PitchDetector detector;
        detector.prepare (rate);
        ToneFeeder feeder (detector, 48000.0, 512);
        EXPECT_FALSE (feeder.feedSeconds (220.0, 0.3, 0.2).signalPresent) << rate;
    }

    PitchDetector detector;
    detector.prepare (48000.0);
    ToneFeeder feeder (detector, 48000.0, 512);
    feeder.block().clear();
    // A NaN or infinity that got into stored samples or a running sum could spoil later readings,
    // so a clean tone afterwards must give the right note and a finite level.
    feeder.block().setSample (0, 10, std::numeric_limits<float>::quiet_NaN());
    feeder.block().setSample (0, 11, std::numeric_limits<float>::infinity());
    detector.process (feeder.block());
    juce::AudioBuffer<float> empty (1, 0);
    detector.process (empty);
    const auto r = feeder.feedSeconds (noteFrequency (45), 0.3, 0.5);
    EXPECT_EQ (r.midiNote, 45);
    EXPECT_TRUE (std::isfinite (r.rms));

    detector.prepare (1e9); // absurd, but bounded
    const auto absurd = feeder.feedSeconds (220.0, 0.3, 0.1);
    EXPECT_TRUE (std::isfinite (absurd.rms) && std::isfinite (absurd.frequencyHz) && std::isfinite (absurd.cents));
    // Preparing the same detector again must bring it back from the absurd rate.
    detector.prepare (48000.0);
    EXPECT_EQ (feeder.feedSeconds (noteFrequency (57), 0.3, 0.5).midiNote, 57);
}

TEST (PitchDetector, NoteNames)
{
    // Names repeat every 12 notes: 61 % 12 is 1, C#, and 127 % 12 is 7, G. Numbers outside 0 to
    // 127 give a question mark.
    const std::pair<int, const char*> cases[] = { { -1, "?" }, { 0, "C" }, { 61, "C#" }, { 69, "A" }, { 127, "G" }, { 128, "?" }, { INT_MIN, "?" } };
    for (const auto& [note, name] : cases)
        EXPECT_EQ (PitchDetector::noteName (note), juce::String (name)) << note;
}

TEST (PitchDetector, ProcessAllocatesNothing)
{
    PitchDetector detector;
    detector.prepare (96000.0);
    // The blocks are filled before counting starts. ToneFeeder would not do here, as it collects
    // readings in a vector that allocates.
    std::vector<juce::AudioBuffer<float>> blocks (50, juce::AudioBuffer<float> (2, 1024));
    for (size_t b = 0; b < blocks.size(); ++b)
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 1024; ++i)
                blocks[b].setSample (c, i, static_cast<float> (0.3 * std::sin (2.0 * pi * 220.0 * static_cast<double> (b * 1024 + static_cast<size_t> (i)) / 96000.0)));

    fixtures::AllocationCounter counter;
    for (const auto& block : blocks)
        detector.process (block);
    EXPECT_EQ (counter.count(), 0u);
    // Shows that the counted stretch, 51200 samples, did include analyses and not just buffering.
    EXPECT_TRUE (detector.reading().hasPitch);
}

} // namespace
