#pragma once

#include "engine/base/block_pieces.h"
#include "engine/base/buffer.h"
#include "engine/base/model_config.h"
#include "engine/loader/model_limits.h"
#include "engine/loader/registry.h"

#include <Eigen/Core>

#include <memory>
#include <string>
#include <vector>

namespace tone
{

namespace linear
{

/** How a Linear model computes its filter; auto lets the filter length decide. */
enum class LinearImplementation
{
    automatic = 0,
    direct = 1,
    partitioned_fft = 2
};

/** The parsed "Linear" configuration. */
struct LinearConfig : public ModelConfig
{
    int receptive_field = 0;
    bool bias = false;
    int in_channels = 1;
    int out_channels = 1;
    LinearImplementation implementation = LinearImplementation::automatic;

    /** The state at blocks of max_block_frames and the multiply-adds per frame of the path the filter length chooses. */
    ModelCost cost() const;

    std::unique_ptr<DSP> create (std::vector<float> weights, double expected_sample_rate) override;
};

/** "auto"; "direct", "legacy", "old"; "fft", "partitioned_fft", "partitioned-fft" (any case).
    Throws std::runtime_error for any other word. */
LinearImplementation parse_linear_implementation (const std::string& text);

/** The parser registered as "Linear". Throws std::runtime_error for a negative receptive field. */
std::unique_ptr<ModelConfig> make_linear_config (const json& config, double expected_sample_rate);

class PartitionedConvolution;

} // namespace linear

/** A finite impulse response filter per channel: tap 0 weighs the current sample.
    Filters of more than 256 taps run by default as uniformly partitioned FFT convolution,
    which adds no latency. */
class Linear : public Buffer
{
public:
    /** Throws std::runtime_error when the weight count is not receptive_field (+ 1 with a bias). */
    Linear (int in_channels, int out_channels, int receptive_field, bool bias, const std::vector<float>& weights,
            double expected_sample_rate, linear::LinearImplementation implementation);
    ~Linear() override;

    void process (double** input, double** output, int num_frames) override;

    /** Grows the histories for blocks of up to size frames and rebuilds the partitioned state. */
    void set_max_buffer_size (int size) override;

    /** direct or partitioned_fft, as chosen by the last preparation. */
    linear::LinearImplementation get_active_implementation() const noexcept { return active_implementation; }

    /** The partitioned state; null on the direct path. */
    const linear::PartitionedConvolution* get_partitioned() const noexcept { return partitioned.get(); }

private:
    friend class linear::PartitionedConvolution;

    void prepare_linear_convolution();
    /** One block of at most max_buffer_size frames. */
    void process_piece (double** input, double** output, int num_frames);
    void process_direct (double** output, int num_frames);
    void zero_unfiltered_outputs (double** output, int num_frames) const;
    /** The dot product of the given taps with the history of channel c that ends at frame index end. */
    float history_dot (const Eigen::VectorXf& reversed, int channel, int end) const;

    Eigen::VectorXf reversed_taps;
    Eigen::VectorXf reversed_head_taps;
    float bias = 0.0f;
    std::vector<float> taps;
    linear::LinearImplementation implementation;
    linear::LinearImplementation active_implementation = linear::LinearImplementation::direct;
    std::unique_ptr<linear::PartitionedConvolution> partitioned;
    BlockPieces pieces { in_channels, out_channels };
};

} // namespace tone
