// Compiled with AVX2 and FMA enabled. Only called after a run-time CPU check, so this file
// must not include headers with inline functions that other files also instantiate.
#include "a2_kernels.h"

#include <immintrin.h>

namespace tone::wavenet::a2_fast::kernels
{
namespace
{

inline __m256 leaky_relu (__m256 z)
{
    return _mm256_max_ps (z, _mm256_mul_ps (z, _mm256_set1_ps (0.01f)));
}

// acc + W x, with W's eight columns held in registers and x broadcast one channel at a time.
inline __m256 multiply_add (const __m256* columns, const float* x, __m256 acc)
{
    __m256 even = _mm256_fmadd_ps (columns[0], _mm256_broadcast_ss (x + 0), acc);
    __m256 odd = _mm256_mul_ps (columns[1], _mm256_broadcast_ss (x + 1));
    even = _mm256_fmadd_ps (columns[2], _mm256_broadcast_ss (x + 2), even);
    odd = _mm256_fmadd_ps (columns[3], _mm256_broadcast_ss (x + 3), odd);
    even = _mm256_fmadd_ps (columns[4], _mm256_broadcast_ss (x + 4), even);
    odd = _mm256_fmadd_ps (columns[5], _mm256_broadcast_ss (x + 5), odd);
    even = _mm256_fmadd_ps (columns[6], _mm256_broadcast_ss (x + 6), even);
    odd = _mm256_fmadd_ps (columns[7], _mm256_broadcast_ss (x + 7), odd);
    return _mm256_add_ps (even, odd);
}

inline void load_columns (const float* matrix, __m256* columns)
{
    for (int i = 0; i < 8; ++i)
        columns[i] = _mm256_loadu_ps (matrix + 8 * i);
}

void layer8 (const LayerWeights& w, const float* const* tap_inputs, const float* input,
             float* activations, float* head_sum, float* stream, int n)
{
    __m256 columns[8];
    const __m256 bias = _mm256_loadu_ps (w.conv_bias);
    const __m256 mixin = _mm256_loadu_ps (w.input_mixin);
    const int last_tap = w.kernel_size - 1;

    // Taps accumulate into activations; the first starts from the bias and the input mixin.
    for (int j = 0; j < last_tap; ++j)
    {
        load_columns (w.conv_taps + 64 * j, columns);
        const float* x = tap_inputs[j];
        for (int t = 0; t < n; ++t)
        {
            const __m256 acc = j == 0 ? _mm256_fmadd_ps (mixin, _mm256_set1_ps (input[t]), bias)
                                      : _mm256_loadu_ps (activations + 8 * t);
            _mm256_storeu_ps (activations + 8 * t, multiply_add (columns, x + 8 * t, acc));
        }
    }

    // The last tap finishes the pre-activation, then activation and head sum in the same pass.
    load_columns (w.conv_taps + 64 * last_tap, columns);
    const float* x = tap_inputs[last_tap];
    for (int t = 0; t < n; ++t)
    {
        const __m256 acc = last_tap == 0 ? _mm256_fmadd_ps (mixin, _mm256_set1_ps (input[t]), bias)
                                         : _mm256_loadu_ps (activations + 8 * t);
        const __m256 a = leaky_relu (multiply_add (columns, x + 8 * t, acc));
        _mm256_storeu_ps (activations + 8 * t, a);
        _mm256_storeu_ps (head_sum + 8 * t, _mm256_add_ps (_mm256_loadu_ps (head_sum + 8 * t), a));
    }

    // Residual: stream += layer1x1 a + bias.
    load_columns (w.layer1x1, columns);
    const __m256 residual_bias = _mm256_loadu_ps (w.layer1x1_bias);
    for (int t = 0; t < n; ++t)
    {
        const __m256 s = _mm256_add_ps (_mm256_loadu_ps (stream + 8 * t), residual_bias);
        _mm256_storeu_ps (stream + 8 * t, multiply_add (columns, activations + 8 * t, s));
    }
}

} // namespace

LayerFunction avx2_layer8()
{
    return layer8;
}

} // namespace tone::wavenet::a2_fast::kernels
