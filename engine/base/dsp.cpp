/*
 * Supplies the default life cycle of a model: reset stores the rate, sizes the model and then, if
 * enabled, prewarms it by pushing silence through the virtual process. Sizing has to come first
 * because prewarm takes its block length from max_buffer_size. The loudness and level setters pair
 * each value with a flag, so a stated 0 can be told from no value.
 */
#include "engine/base/dsp.h"

#include "engine/loader/model_limits.h"

#include <algorithm>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace tone
{

std::string format_sample_rate (double rate)
{
    std::ostringstream out;
    out << rate;
    return out.str();
}

DSP::DSP (int in_channels_, int out_channels_, double expected_sample_rate)
    : expected_rate (expected_sample_rate), in_channels (in_channels_), out_channels (out_channels_)
{
    if (in_channels_ <= 0 || out_channels_ <= 0)
        throw std::runtime_error ("Channel counts must be positive");
}

void DSP::prewarm()
{
    // Prewarm may run before any sizing; going through the virtual setter lets a derived model
    // allocate its own buffers too.
    if (max_buffer_size == 0)
        set_max_buffer_size (4096);

    const int count = prewarm_sample_count();
    if (count == 0)
        return;

    // Never more than the block every family charges for, whatever block the host prepared.
    const int chunk = std::clamp (max_buffer_size, 1, max_block_frames);
    // One silent block serves all the calls and the outputs are discarded. A count of 100 with a
    // chunk of 64 makes two calls, 128 frames in all.
    std::vector<std::vector<double>> inputs (static_cast<size_t> (in_channels), std::vector<double> (static_cast<size_t> (chunk), 0.0));
    std::vector<std::vector<double>> outputs (static_cast<size_t> (out_channels), std::vector<double> (static_cast<size_t> (chunk), 0.0));
    std::vector<double*> input_ptrs, output_ptrs;
    for (auto& channel : inputs)
        input_ptrs.push_back (channel.data());
    for (auto& channel : outputs)
        output_ptrs.push_back (channel.data());

    // Counted in 64 bits: a count near INT_MAX must not overflow on its last chunk.
    for (long long processed = 0; processed < count; processed += chunk)
        process (input_ptrs.data(), output_ptrs.data(), chunk);
}

void DSP::process (double** input, double** output, int num_frames)
{
    if (num_frames <= 0)
        return;

    // With one input and two outputs, channel 0 is copied and channel 1 zeroed; inputs beyond the
    // output count are ignored.
    const int copied = std::min (in_channels, out_channels);
    for (int c = 0; c < copied; ++c)
        std::copy_n (input[c], num_frames, output[c]);
    for (int c = copied; c < out_channels; ++c)
        std::fill_n (output[c], num_frames, 0.0);
}

void DSP::reset (double rate, int max_frames)
{
    sample_rate = rate;
    sample_rate_known = true;
    set_max_buffer_size (max_frames);
    if (prewarm_on_reset)
        prewarm();
}

void DSP::set_loudness (double value)
{
    loudness = value;
    loudness_known = true;
}

void DSP::set_input_level_dbu (double value)
{
    input_level_dbu = static_cast<float> (value);
    input_level_known = true;
}

void DSP::set_output_level_dbu (double value)
{
    output_level_dbu = static_cast<float> (value);
    output_level_known = true;
}

} // namespace tone
