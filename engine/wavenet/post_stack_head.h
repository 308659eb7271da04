#pragma once

#include "wavenet_config.h"

#include "engine/layers/activations.h"
#include "engine/layers/dilated_conv1d.h"

#include <Eigen/Core>

#include <memory>
#include <vector>

namespace tone::wavenet
{

/** The convolutions after a WaveNet's last layer array, each preceded by the head's activation. */
class PostStackHead
{
public:
    /** Throws std::runtime_error for an empty kernel list, a kernel below 1, channel counts below 1 or an unsupported
        activation; std::invalid_argument for a PReLU slope list that fits none of the convolutions' inputs. */
    explicit PostStackHead (const PostStackHeadParams& params);

    void set_weights (WeightCursor& weights);
    void set_max_buffer_size (int max_buffer_size);

    /** Runs the head on the first num_frames columns of input, which the first activation rewrites in place. */
    void process (Eigen::MatrixXf& input, int num_frames);

    /** The last convolution's output (out_channels rows). */
    const Eigen::MatrixXf& get_output() const noexcept { return convs.back().get_output(); }

    /** The sum over the convolutions of kernel_size - 1. */
    long long get_lookback() const noexcept;

    int get_in_channels() const noexcept { return in_channels; }
    int get_out_channels() const noexcept { return out_channels; }

private:
    std::vector<DilatedConv1d> convs;
    std::vector<std::shared_ptr<activations::Activation>> activations;
    int in_channels;
    int out_channels;
};

} // namespace tone::wavenet
