#pragma once

#include <Eigen/Core>

namespace tone
{

/** The input history of a dilated convolution: channels by (max_buffer_size + 2 x max_lookback) frames.
    Blocks are written at write_pos; the max_lookback columns before write_pos are the most recent frames,
    oldest first. When a block would run past the end, the history is first moved to the front. */
class RingBuffer
{
public:
    /** The longest delay that will be read; takes effect at the next resize. */
    void set_max_lookback (Eigen::Index lookback) noexcept { max_lookback = lookback; }
    Eigen::Index get_max_lookback() const noexcept { return max_lookback; }

    /** Sizes the storage for blocks of up to max_buffer_size frames and clears it. */
    void resize (int channels, int max_buffer_size);

    /** Stores the first num_frames columns of input at write_pos (rewinding first when needed), without advancing. */
    void write (const Eigen::Ref<const Eigen::MatrixXf>& input, int num_frames);

    /** num_frames columns of the storage, starting lookback frames before write_pos. */
    auto read (int num_frames, Eigen::Index lookback) const { return storage.middleCols (write_pos - lookback, num_frames); }

    void advance (int num_frames) noexcept { write_pos += num_frames; }

    /** Whether a block of num_frames would run past the end of the storage. */
    bool needs_rewind (int num_frames) const noexcept { return capacity() < write_pos + num_frames; }

    /** Moves the most recent max_lookback frames to the front. */
    void rewind();

    Eigen::Index capacity() const noexcept { return storage.cols(); }
    Eigen::Index get_write_pos() const noexcept { return write_pos; }

private:
    Eigen::MatrixXf storage;
    Eigen::Index write_pos = 0;
    Eigen::Index max_lookback = 0;
    int max_buffer_size = 0;
};

} // namespace tone
