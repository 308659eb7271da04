/*
 * Keeps the last max_lookback columns in front of the write position and moves them to the start
 * when room runs out; write fills a block there without advancing the position.
 */
#include "ring_buffer.h"

#include <algorithm>

namespace tone
{

void RingBuffer::resize (int channels, int max_frames)
{
    max_buffer_size = std::max (max_frames, 0);
    // With a lookback of 10 and blocks of 64 this gives 84 columns, the first 10 being silent
    // history.
    storage.setZero (channels, max_buffer_size + 2 * max_lookback);
    write_pos = max_lookback;
}

void RingBuffer::write (const Eigen::Ref<const Eigen::MatrixXf>& input, int num_frames)
{
    if (needs_rewind (num_frames))
        rewind();
    storage.middleCols (write_pos, num_frames) = input.leftCols (num_frames);
}

void RingBuffer::rewind()
{
    if (max_lookback == 0)
    {
        write_pos = 0;
        return;
    }
    // Column by column, forwards: safe even where the two ranges would overlap.
    for (Eigen::Index c = 0; c < max_lookback; ++c)
        storage.col (c) = storage.col (write_pos - max_lookback + c);
    write_pos = max_lookback;
}

} // namespace tone
