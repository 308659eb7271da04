/*
 * Checks that processBlock neither allocates memory nor takes a lock while it plays. The first
 * test proves that the counters react at all; the parameterized one then runs about a second of
 * signal through a prepared processor and adds up the counts of the single blocks. Settings change
 * between blocks, outside the counters' lifetime.
 */
#include "support/processor_helpers.h"
#include "support/allocation_counter.h"
#include "support/lock_counter.h"

#include <gtest/gtest.h>

#include <mutex>

namespace
{

// A control for the test below, whose expected zeros would mean nothing if the counters missed
// events. The block takes two locks and make_unique allocates once.
TEST (RealTime, CountersSeeLocksAndAllocations)
{
    std::mutex mutex;
    juce::CriticalSection section;
    fixtures::LockCounter locks;
    fixtures::AllocationCounter allocations;
    {
        const std::lock_guard<std::mutex> lock (mutex);
        const juce::ScopedLock scoped (section);
        auto value = std::make_unique<int> (1);
        EXPECT_EQ (*value, 1);
    }
    EXPECT_GE (locks.count(), 2u);
    EXPECT_EQ (allocations.count(), 1u);
}

// The host's block size is separate from the prepared one, so that a case can send longer blocks
// than were announced, such as 1000 after preparing for 256.
struct RealTimeCase
{
    double rate;
    int preparedBlockSize;
    int hostBlockSize;
};

class RealTime : public ::testing::TestWithParam<RealTimeCase>
{
};

TEST_P (RealTime, ProcessBlockAllocatesNothingAndTakesNoLock)
{
    const auto [rate, preparedBlockSize, hostBlockSize] = GetParam();
    auto processor = helpers::makeProcessor (standin::wavenetResources());
    processor->prepareToPlay (rate, preparedBlockSize);

    const auto input = helpers::guitarLike (rate, static_cast<int> (rate));
    juce::AudioBuffer<float> buffer (2, hostBlockSize);
    juce::MidiBuffer midi;
    std::size_t allocations = 0, locks = 0;

    // Integer division leaves out an incomplete last block: 44100 samples in blocks of 333 give
    // 132 blocks, and the remaining 144 samples are not played.
    const auto numBlocks = static_cast<int> (input.size()) / hostBlockSize;
    for (int block = 0; block < numBlocks; ++block)
    {
        // Parameter changes and the tuner switch come from other threads; only the block is counted.
        if (block == numBlocks / 4)
            helpers::setParameter (*processor, "is amp 1", 0.0f);
        // Half the run is left to play with the tuner on and muting the output, so both ways
        // through the block are counted.
        if (block == numBlocks / 2)
        {
            helpers::setParameter (*processor, "amp", 80.0f);
            helpers::setParameter (*processor, "output gain", -6.0f);
            processor->tunerActive = true;
            processor->tunerMutesOutput = true;
        }
        for (int channel = 0; channel < 2; ++channel)
            buffer.copyFrom (channel, 0, input.data() + block * hostBlockSize, hostBlockSize);

        // Both counters are created after the changes and the copying, so their counts cover the
        // processBlock call alone.
        fixtures::AllocationCounter allocationCounter;
        fixtures::LockCounter lockCounter;
        processor->processBlock (buffer, midi);
        allocations += allocationCounter.count();
        locks += lockCounter.count();
    }
    EXPECT_EQ (allocations, 0u);
    EXPECT_EQ (locks, 0u);
}

INSTANTIATE_TEST_SUITE_P (Processing, RealTime,
                          ::testing::Values (RealTimeCase { 48000.0, 128, 128 }, RealTimeCase { 44100.0, 128, 128 },
                                             RealTimeCase { 96000.0, 256, 1000 }, RealTimeCase { 44100.0, 64, 333 }),
                          [] (const auto& testInfo)
                          {
                              // GoogleTest accepts only letters, digits and underscores in these
                              // names; the cast to int avoids the decimal point that to_string
                              // writes for a double.
                              return std::to_string (static_cast<int> (testInfo.param.rate)) + "Prepared" + std::to_string (testInfo.param.preparedBlockSize)
                                   + "Block" + std::to_string (testInfo.param.hostBlockSize);
                          });

} // namespace
