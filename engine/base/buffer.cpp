/*
 * Keeps a window of past input per channel in linear buffers much longer than the window.
 * update_buffers grows them if the block needs it, rewinds when the block would run past the end,
 * then writes at input_buffer_offset; the caller moves the offset afterwards with
 * advance_input_buffer. The receptive_field samples before the offset are the past that the
 * outputs may read.
 */
#include "engine/base/buffer.h"

#include <algorithm>

namespace tone
{

Buffer::Buffer (int in_channels_, int out_channels_, int receptive_field_, double expected_sample_rate)
    : DSP (in_channels_, out_channels_, expected_sample_rate),
      receptive_field (receptive_field_),
      input_buffer_offset (receptive_field_),
      input_buffers (static_cast<size_t> (in_channels_)),
      output_buffers (static_cast<size_t> (out_channels_))
{
    // Each history sized in place: a filled prototype copied into every channel would be one more history.
    for (auto& history : input_buffers)
        history.assign (32 * static_cast<size_t> (receptive_field_), 0.0f);
}

void Buffer::set_receptive_field (int new_receptive_field)
{
    set_receptive_field (new_receptive_field, 32 * new_receptive_field);
}

void Buffer::set_receptive_field (int new_receptive_field, int input_buffer_size)
{
    receptive_field = new_receptive_field;
    for (auto& history : input_buffers)
        history.assign (static_cast<size_t> (input_buffer_size), 0.0f);
    output_buffers.resize (static_cast<size_t> (out_channels));
    input_buffer_offset = receptive_field;
}

void Buffer::grow_buffers_for (int num_frames)
{
    // With 64 frames and a receptive field of 100, needed is 2148 and a growing history becomes
    // 4096 floats. That holds 62 blocks before a rewind, so the copying stays rare.
    const size_t needed = 32 * static_cast<size_t> (std::max (num_frames, 0)) + static_cast<size_t> (receptive_field);
    for (auto& history : input_buffers)
    {
        if (history.size() >= needed)
            continue;
        size_t size = 2;
        while (size < needed)
            size *= 2;
        history.assign (size, 0.0f);
    }
    for (auto& out : output_buffers)
        out.reserve (static_cast<size_t> (std::max (num_frames, 0)));
}

void Buffer::update_buffers (double** input, int num_frames)
{
    grow_buffers_for (num_frames);

    if (static_cast<size_t> (input_buffer_offset) + static_cast<size_t> (std::max (num_frames, 0)) > input_buffers[0].size())
        rewind_buffers();

    for (size_t c = 0; c < input_buffers.size(); ++c)
        for (int k = 0; k < num_frames; ++k)
            input_buffers[c][static_cast<size_t> (input_buffer_offset + k)] = static_cast<float> (input[c][k]);

    // grow_buffers_for has already reserved this capacity, so setting the length and zeroing does
    // not allocate.
    for (auto& out : output_buffers)
        out.assign (static_cast<size_t> (std::max (num_frames, 0)), 0.0f);
}

void Buffer::rewind_buffers()
{
    // Runs in ascending order because source and destination can overlap when the offset is below
    // twice the receptive field.
    for (auto& history : input_buffers)
        for (int i = 0; i < receptive_field; ++i)
            history[static_cast<size_t> (i)] = history[static_cast<size_t> (input_buffer_offset - receptive_field + i)];
    input_buffer_offset = receptive_field;
}

} // namespace tone
