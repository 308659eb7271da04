#pragma once

// Plain-data interface of the fixed-shape WaveNet's layer kernels. It includes nothing, so the
// kernels compiled with wider instruction sets share no inline code with the rest of the engine.

namespace tone::wavenet::a2_fast::kernels
{

/** One layer's parameters, each matrix column-major (output channel fastest). */
struct LayerWeights
{
    int kernel_size;
    const float* conv_taps;     // kernel_size matrices of C x C
    const float* conv_bias;     // C
    const float* input_mixin;   // C
    const float* layer1x1;      // C x C
    const float* layer1x1_bias; // C
};

/** One layer over a block of n frames, frame-major (frame t, channel c at t * C + c).
    tap_inputs[j] points at the first frame that tap j reads. Writes the activations to
    activations, adds them to head_sum and applies the residual to stream. */
using LayerFunction = void (*) (const LayerWeights& weights, const float* const* tap_inputs, const float* input,
                                float* activations, float* head_sum, float* stream, int n);

/** The 8-channel layer for CPUs with AVX2 and FMA; null when this build has no such kernel. */
LayerFunction avx2_layer8();

} // namespace tone::wavenet::a2_fast::kernels
