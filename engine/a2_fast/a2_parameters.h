#pragma once

// Shared by the two halves of the fixed-shape WaveNet: the shape test and weight stream fill these
// parameters, the model's processing runs them. Nothing outside this folder includes it.

#include "engine/base/dsp.h"

#include <array>
#include <memory>
#include <vector>

namespace tone::wavenet::a2_fast
{

inline constexpr int a2_num_layers = 23;
inline constexpr int a2_head_taps = 16;

/** One layer's shape and weights; matrices column-major (output channel fastest). */
struct A2LayerParameters
{
    int kernel_size = 0;
    int dilation = 0;
    int history_length = 0;
    /** kernel_size matrices of C x C; tap j weighs the input (kernel_size - 1 - j) * dilation frames back. */
    std::vector<float> conv_taps;
    std::vector<float> conv_bias;
    std::vector<float> input_mixin;
    std::vector<float> layer1x1_weights;
    std::vector<float> layer1x1_bias;
};

/** Every parameter of the fixed shape with C channels, as read from a model file's weight stream. */
template <int C>
struct A2Parameters
{
    std::array<A2LayerParameters, a2_num_layers> layers;
    std::array<float, C> input_rechannel {};
    /** Tap-major: tap j, channel c at j * C + c; tap j weighs the head input 15 - j frames back. */
    std::array<float, a2_head_taps * C> head_taps {};
    float head_bias = 0.0f;
    float head_scale = 1.0f;
};

/** The fast model running the given parameters; defined for C = 3 and C = 8. */
template <int C>
std::unique_ptr<DSP> make_a2_fast_model (A2Parameters<C> parameters, double expected_sample_rate);

} // namespace tone::wavenet::a2_fast
