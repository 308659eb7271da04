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
        const __m256 input_gate = sigmoid_from_half_tanh (avx2::tanh (gates[0]));
        const __m256 forget_gate = sigmoid_from_half_tanh (avx2::tanh (gates[1]));
        const __m256 candidate = avx2::tanh (gates[2]);
        const __m256 output_gate = sigmoid_from_half_tanh (avx2::tanh (gates[3]));
        const __m256 c = _mm256_fmadd_ps (input_gate, candidate, _mm256_mul_ps (forget_gate, _mm256_load_ps (layer.cell + unit)));
        _mm256_store_ps (layer.cell + unit, c);
        _mm256_store_ps (layer.next_hidden + unit, _mm256_mul_ps (output_gate, avx2::tanh (c)));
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
