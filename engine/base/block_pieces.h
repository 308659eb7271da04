#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

namespace tone
{

/** Cuts a block of per-channel sample pointers into consecutive pieces of a prepared size, so that a
    model sized for that many frames runs longer blocks as one continuous stream, without allocating. */
class BlockPieces
{
public:
    /** Sizes the piece pointers for the channel counts; this allocates, so it runs at construction. */
    BlockPieces (int in_channels, int out_channels)
        : inputs (static_cast<size_t> (std::max (in_channels, 0))), outputs (static_cast<size_t> (std::max (out_channels, 0)))
    {
    }

    /** Calls run_piece (input, output, frames) on num_frames frames in pieces of at most piece_size (at least 1). */
    template <typename RunPiece>
    void run (double** input, double** output, int num_frames, int piece_size, RunPiece&& run_piece)
    {
        if (num_frames <= piece_size)
        {
            run_piece (input, output, num_frames);
            return;
        }
        const int step = std::max (piece_size, 1);
        for (int done = 0; done < num_frames; done += step)
        {
            for (size_t c = 0; c < inputs.size(); ++c)
                inputs[c] = input[c] + done;
            for (size_t c = 0; c < outputs.size(); ++c)
                outputs[c] = output[c] + done;
            run_piece (inputs.data(), outputs.data(), std::min (step, num_frames - done));
        }
    }

private:
    std::vector<double*> inputs;
    std::vector<double*> outputs;
};

} // namespace tone
