// Compiled with AVX2 and FMA enabled. Only called after a run-time CPU check, so this file
// must not include headers with inline functions that baseline files also instantiate.
#include "lstm_kernels.h"

#include "engine/simd/avx2_common.h"

namespace tone::lstm::kernels
{
namespace
{

/** sigmoid (x) from t = tanh (x / 2): (1 + t) / 2. With the tanh's 3e-7 this stays within 2e-7 of 1 / (expf (-x) + 1). */
inline __m256 sigmoid_from_half_tanh (__m256 t)
{
    const __m256 half = _mm256_set1_ps (0.5f);
    return _mm256_fmadd_ps (t, half, half);
}

/** The gates' functions, on the critical path of every step: avx2::tanh_rational with its polynomials in
    Estrin's form and the clamp taken on x^2, which shortens the chain of dependent operations by a third. With
    sigmoid, (1 + tanh (x)) / 2 formed as (q + p) / (2 q) in the same division. Over every float: within 3.2e-7 of
    tanh (x) (at most 1 in magnitude), within 2e-7 of sigmoid (2 x) and in [0, 1]; NaN for NaN. */
template <bool sigmoid>
inline __m256 gate (__m256 x)
{
    using namespace avx2::tanh_rational;
    // min and max take the input second, so that NaN passes through.
    const __m256 clamped = _mm256_max_ps (_mm256_set1_ps (-clamp), _mm256_min_ps (_mm256_set1_ps (clamp), x));
    const __m256 x2 = _mm256_min_ps (_mm256_set1_ps (clamp * clamp), _mm256_mul_ps (x, x));
    const __m256 x4 = _mm256_mul_ps (x2, x2);
    const auto pair = [x2] (float high, float low) { return _mm256_fmadd_ps (x2, _mm256_set1_ps (high), _mm256_set1_ps (low)); };
    const __m256 odd_low = _mm256_fmadd_ps (x4, pair (p[3], p[4]), pair (p[5], p[6]));
    const __m256 odd_high = _mm256_fmadd_ps (x4, _mm256_set1_ps (p[0]), pair (p[1], p[2]));
    const __m256 odd = _mm256_fmadd_ps (_mm256_mul_ps (x4, x4), odd_high, odd_low);
    const __m256 even = _mm256_fmadd_ps (x4, pair (q[0], q[1]), pair (q[2], q[3]));
    if constexpr (sigmoid)
    {
        // Exactly 1 once saturated, as 1 / (1 + exp (-x)) rounds, so that an open forget gate holds the cell.
        const __m256 saturated = _mm256_cmp_ps (x, _mm256_set1_ps (clamp), _CMP_GE_OQ);
        return _mm256_blendv_ps (_mm256_div_ps (_mm256_fmadd_ps (clamped, odd, even), _mm256_add_ps (even, even)), _mm256_set1_ps (1.0f), saturated);
    }
    else
        return _mm256_div_ps (_mm256_mul_ps (clamped, odd), even);
}

inline __m256 sigmoid8 (__m256 x)
{
    return sigmoid_from_half_tanh (avx2::tanh (_mm256_mul_ps (x, _mm256_set1_ps (0.5f))));
}

void sigmoid (const float* x, float* out, int n)
{
    avx2::map<sigmoid8> (x, out, n);
}

void tanh (const float* x, float* out, int n)
{
    avx2::map<avx2::tanh> (x, out, n);
}

/** The 32 gate values of one group of eight units: bias + weights x [x, h]. The hidden columns are split
    between two sets of accumulators, so that the chain of multiply-adds that waits for h is half as long. */
inline void group_gates (const float* weights, const float* bias, const float* x, int inputs, const float* h, int hidden, __m256 gates[4])
{
    __m256 a[4], b[4];
    for (int k = 0; k < 4; ++k)
    {
        a[k] = _mm256_load_ps (bias + 8 * k);
        b[k] = _mm256_setzero_ps();
    }
    for (int c = 0; c < inputs; ++c, weights += rows_per_group)
    {
        const __m256 xc = _mm256_broadcast_ss (x + c);
        for (int k = 0; k < 4; ++k)
            a[k] = _mm256_fmadd_ps (_mm256_load_ps (weights + 8 * k), xc, a[k]);
    }
    for (int c = 0; c < hidden; c += 2, weights += 2 * rows_per_group)
    {
        const __m256 h0 = _mm256_broadcast_ss (h + c), h1 = _mm256_broadcast_ss (h + c + 1);
        for (int k = 0; k < 4; ++k)
        {
            a[k] = _mm256_fmadd_ps (_mm256_load_ps (weights + 8 * k), h0, a[k]);
            b[k] = _mm256_fmadd_ps (_mm256_load_ps (weights + rows_per_group + 8 * k), h1, b[k]);
        }
    }
    for (int k = 0; k < 4; ++k)
        gates[k] = _mm256_add_ps (a[k], b[k]);
}

/** One time step of a layer on inputs values of x, group by group: the gates, their functions and the cell
    update of eight units at a time, into next_hidden, which then becomes the hidden state. */
inline void step (Layer& layer, const float* x)
{
    const int hidden = layer.padded_hidden;
    const long group_weights = static_cast<long> (rows_per_group) * (layer.inputs + hidden);
    for (int unit = 0, group = 0; unit < hidden; unit += units_per_group, ++group)
    {
        __m256 gates[4];
        group_gates (layer.weights + group * group_weights, layer.bias + group * rows_per_group, x, layer.inputs, layer.hidden, hidden, gates);
        const __m256 input_gate = gate<true> (gates[0]);
        const __m256 forget_gate = gate<true> (gates[1]);
        const __m256 candidate = gate<false> (gates[2]);
        const __m256 output_gate = gate<true> (gates[3]);
        const __m256 c = _mm256_fmadd_ps (input_gate, candidate, _mm256_mul_ps (forget_gate, _mm256_load_ps (layer.cell + unit)));
        _mm256_store_ps (layer.cell + unit, c);
        _mm256_store_ps (layer.next_hidden + unit, _mm256_mul_ps (output_gate, gate<false> (c)));
    }
    float* const previous = layer.hidden;
    layer.hidden = layer.next_hidden;
    layer.next_hidden = previous;
}

/** out[o] = bias[o] + weights row o x h for out_channels rows of hidden values. */
inline void head (const Model& model, const float* h, int hidden, float* out)
{
    for (int o = 0; o < model.out_channels; ++o)
    {
        const float* row = model.head_weights + static_cast<long> (o) * hidden;
        __m256 sum = _mm256_mul_ps (_mm256_load_ps (row), _mm256_load_ps (h));
        for (int j = units_per_group; j < hidden; j += units_per_group)
            sum = _mm256_fmadd_ps (_mm256_load_ps (row + j), _mm256_load_ps (h + j), sum);
        out[o] = model.head_bias[o] + avx2::horizontal_sum (sum);
    }
}

void process (const Model& model, const float* input, float* output, int frames)
{
    Layer* const first = model.layers;
    Layer* const last = model.layers + model.layer_count - 1;
    for (int t = 0; t < frames; ++t, input += first->inputs, output += model.out_channels)
    {
        step (*first, input);
        for (Layer* layer = first + 1; layer <= last; ++layer)
            step (*layer, (layer - 1)->hidden);
        head (model, last->hidden, last->padded_hidden, output);
    }
}

const Functions functions { process, sigmoid, tanh };

} // namespace

const Functions* avx2_functions()
{
    return &functions;
}

} // namespace tone::lstm::kernels
