#pragma once

#include "engine/base/dsp.h"

#include <vector>

namespace tone
{

/** A model that keeps a plain per-channel float history of its input.

    A block is processed as update_buffers, then the outputs are computed from the history
    (frame k of the block sits at input_buffer_offset + k), then advance_input_buffer.
*/
class Buffer : public DSP
{
public:
    Buffer (int in_channels, int out_channels, int receptive_field, double expected_sample_rate);

    /** Writes the block into the histories, growing or rewinding them first when needed. */
    virtual void update_buffers (double** input, int num_frames);

    /** Moves the most recent receptive_field samples of each history to its front. */
    virtual void rewind_buffers();

    void set_receptive_field (int receptive_field);
    /** Stores the receptive field and resizes and clears every history to input_buffer_size. */
    void set_receptive_field (int receptive_field, int input_buffer_size);
    /** Grows the histories and output vectors now to the sizes update_buffers needs for a block of
        num_frames, so that blocks up to that size never allocate. A history that grows is cleared. */
    void grow_buffers_for (int num_frames);

    void reset_input_buffer() { input_buffer_offset = receptive_field; }
    void advance_input_buffer (int num_frames) { input_buffer_offset += num_frames; }

protected:
    int receptive_field;
    int input_buffer_offset;
    std::vector<std::vector<float>> input_buffers;
    std::vector<std::vector<float>> output_buffers;
};

} // namespace tone
