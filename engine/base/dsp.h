#pragma once

#include <string>

namespace tone
{

/** A sample rate in messages, written as a standard output stream writes a double (48000, 44100, -1). */
std::string format_sample_rate (double rate);

/** Base of every model: sized by reset, warmed up on silence, then run on blocks of doubles. */
class DSP
{
public:
    /** Throws std::runtime_error when a channel count is not positive. */
    DSP (int in_channels, int out_channels, double expected_sample_rate);
    virtual ~DSP() = default;

    DSP (const DSP&) = delete;
    DSP& operator= (const DSP&) = delete;

    /** Runs the model on silence for at least prewarm_sample_count() frames, in whole blocks. */
    virtual void prewarm();

    /** Turns num_frames samples of each input channel into num_frames samples of each output channel.
        The base copies matching channels and zeroes the rest. */
    virtual void process (double** input, double** output, int num_frames);

    /** Frames of silence that bring the model's state to its steady response. */
    virtual int prewarm_sample_count() { return 0; }

    /** Stores the rate, sizes the model for blocks of up to max_buffer_size and prewarms when enabled. */
    virtual void reset (double sample_rate, int max_buffer_size);

    /** Whether reset ends with a prewarm. */
    virtual void set_prewarm_on_reset (bool should_prewarm) { prewarm_on_reset = should_prewarm; }

    /** Sizes the model for blocks of up to the given number of frames. */
    virtual void set_max_buffer_size (int size) { max_buffer_size = size; }

    /** The rate the model was trained at; -1 when the model file states none. */
    double expected_sample_rate() const noexcept { return expected_rate; }

    bool has_sample_rate() const noexcept { return sample_rate_known; }
    /** The rate given to the last reset; -1 before the first. */
    double get_sample_rate() const noexcept { return sample_rate; }
    int get_max_buffer_size() const noexcept { return max_buffer_size; }
    bool get_prewarm_on_reset() const noexcept { return prewarm_on_reset; }
    int num_input_channels() const noexcept { return in_channels; }
    int num_output_channels() const noexcept { return out_channels; }

    void set_loudness (double value);
    void set_input_level_dbu (double value);
    void set_output_level_dbu (double value);

    bool has_loudness() const noexcept { return loudness_known; }
    double get_loudness() const noexcept { return loudness; }
    bool has_input_level_dbu() const noexcept { return input_level_known; }
    float get_input_level_dbu() const noexcept { return input_level_dbu; }
    bool has_output_level_dbu() const noexcept { return output_level_known; }
    float get_output_level_dbu() const noexcept { return output_level_dbu; }

protected:
    bool loudness_known = false;
    double loudness = 0.0;
    double expected_rate;
    bool sample_rate_known = false;
    double sample_rate = -1.0;
    int max_buffer_size = 0;
    bool prewarm_on_reset = true;
    int in_channels;
    int out_channels;
    bool input_level_known = false;
    float input_level_dbu = 0.0f;
    bool output_level_known = false;
    float output_level_dbu = 0.0f;
};

} // namespace tone
