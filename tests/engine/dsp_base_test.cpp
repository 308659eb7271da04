/*
 * Checks the default behaviour that models inherit: copying channels, refusing bad channel counts,
 * sizing and prewarming at reset, and keeping input history. One small subclass logs the calls it
 * receives and passes them on, so the order and size of the base class's requests can be compared.
 * Another uses the history buffer as a pure delay, which turns a misplaced or lost sample into a
 * wrong output value.
 */
#include "engine/base/buffer.h"
#include "engine/base/dsp.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

namespace
{

/** Records what the base class asks of a model. */
class ProbeModel : public tone::DSP
{
public:
    ProbeModel (int in, int out, int prewarm_count) : tone::DSP (in, out, 48000.0), count (prewarm_count) {}

    int prewarm_sample_count() override { return count; }

    void process (double** input, double** output, int num_frames) override
    {
        block_sizes.push_back (num_frames);
        tone::DSP::process (input, output, num_frames);
    }

    void set_max_buffer_size (int size) override
    {
        // A base constructor does not dispatch to overrides of a derived class, so the list starts
        // empty and holds only the sizes requested afterwards.
        sizes_requested.push_back (size);
        tone::DSP::set_max_buffer_size (size);
    }

    int count;
    std::vector<int> block_sizes;
    std::vector<int> sizes_requested;
};

TEST (DspBase, ProcessCopiesMatchingChannelsAndZeroesTheRest)
{
    tone::DSP model (1, 2, -1.0);
    // The outputs start at 9, so a channel left untouched would not pass for one that was zeroed.
    std::vector<double> in { 1.0, -2.0, 3.0 }, out0 (3, 9.0), out1 (3, 9.0);
    double* inputs[] = { in.data() };
    double* outputs[] = { out0.data(), out1.data() };
    model.process (inputs, outputs, 3);
    EXPECT_EQ (out0, in);
    EXPECT_EQ (out1, std::vector<double> (3, 0.0));
}

TEST (DspBase, RejectsNonPositiveChannelCounts)
{
    for (auto [in, out] : { std::pair { 1, 0 }, std::pair { 0, 1 }, std::pair { -1, 1 } })
    {
        try
        {
            tone::DSP model (in, out, 48000.0);
            FAIL() << "accepted " << in << " x " << out;
        }
        catch (const std::runtime_error& e)
        {
            EXPECT_STREQ (e.what(), "Channel counts must be positive");
        }
    }
}

TEST (DspBase, ResetStoresRateAndPrewarmsInWholeBlocks)
{
    struct Case
    {
        int prewarm_count, max_block;
        std::vector<int> expected_blocks, expected_sizes;
    };
    // Prewarm rounds up to whole blocks: 6346 / 512 is just over 12, so 13 blocks run, and a count
    // of 1 still runs a full block. A maximum of 0 is requested as given and then replaced by
    // 4096, even when nothing is to be prewarmed; 5000 frames then take two blocks. A count of
    // zero or below runs none.
    const Case cases[] = {
        { 6346, 512, std::vector<int> (13, 512), { 512 } },
        { 1, 512, { 512 }, { 512 } },
        { 0, 0, {}, { 0, 4096 } },
        { 5000, 0, { 4096, 4096 }, { 0, 4096 } },
        { -5, 64, {}, { 64 } },
    };
    for (const auto& c : cases)
    {
        ProbeModel model (1, 1, c.prewarm_count);
        model.reset (44100.0, c.max_block);
        EXPECT_TRUE (model.has_sample_rate());
        EXPECT_EQ (model.get_sample_rate(), 44100.0);
        EXPECT_EQ (model.block_sizes, c.expected_blocks) << "prewarm count " << c.prewarm_count;
        EXPECT_EQ (model.sizes_requested, c.expected_sizes) << "prewarm count " << c.prewarm_count;
    }
}

TEST (DspBase, ResetWithoutPrewarmOnlySizes)
{
    ProbeModel model (1, 1, 6346);
    // The rate given to the constructor does not count as known; reset is what sets it.
    EXPECT_FALSE (model.has_sample_rate());
    model.set_prewarm_on_reset (false);
    model.reset (48000.0, 256);
    EXPECT_TRUE (model.block_sizes.empty());
    EXPECT_EQ (model.get_max_buffer_size(), 256);
}

/** A Buffer model whose output is its input delayed by the receptive field minus one. */
class DelayBuffer : public tone::Buffer
{
public:
    explicit DelayBuffer (int field) : tone::Buffer (1, 1, field, -1.0) {}

    void process (double** input, double** output, int num_frames) override
    {
        // The new frames must be in the history before the loop reads them, with frame k at the
        // offset plus k. The offset may advance only afterwards. For a field of 100 each output
        // lies 99 samples back, which can reach into earlier blocks.
        update_buffers (input, num_frames);
        for (int k = 0; k < num_frames; ++k)
            output[0][k] = input_buffers[0][static_cast<size_t> (input_buffer_offset + k - (receptive_field - 1))];
        advance_input_buffer (num_frames);
    }

    size_t history_size() const { return input_buffers[0].size(); }
    int offset() const { return input_buffer_offset; }
};

TEST (DspBuffer, HistoryStartsAt32ReceptiveFieldsAndGrowsByPowersOfTwo)
{
    DelayBuffer model (100);
    EXPECT_EQ (model.history_size(), 3200u);
    EXPECT_EQ (model.offset(), 100);

    std::vector<double> in (512, 0.25), out (512);
    double* inputs[] = { in.data() };
    double* outputs[] = { out.data() };
    model.process (inputs, outputs, 512);
    // The 100 + 512 samples would have fitted in 3200, so growth keeps a margin well beyond the
    // bare need. The new size is 2 to the power 15.
    EXPECT_EQ (model.history_size(), 32768u);
}

TEST (DspBuffer, RewindKeepsTheOutputContinuous)
{
    DelayBuffer model (100);
    std::vector<double> signal (20000);
    // Passing the values through float first means that float storage in the history loses
    // nothing, so the delayed output can be compared exactly.
    for (size_t i = 0; i < signal.size(); ++i)
        signal[i] = static_cast<double> (static_cast<float> (i % 977) * 0.001f);

    std::vector<double> out (signal.size());
    for (size_t start = 0; start < signal.size(); start += 300)
    {
        double* inputs[] = { signal.data() + start };
        double* outputs[] = { out.data() + start };
        // The last block has 200 frames, because 66 blocks of 300 cover 19800 of the 20000.
        model.process (inputs, outputs, static_cast<int> (std::min<size_t> (300, signal.size() - start)));
    }
    // 300-frame blocks in a 16384-sample history pass its end many times.
    for (size_t i = 99; i < signal.size(); ++i)
        ASSERT_EQ (out[i], static_cast<double> (static_cast<float> (signal[i - 99]))) << "frame " << i;
}

} // namespace
