// Compiled with AVX2 and FMA enabled. Only called after a run-time CPU check, so this file
// must not include headers with inline functions that baseline files also instantiate.
#include "lstm_kernels.h"

#include "engine/simd/avx2_common.h"

namespace tone::lstm::kernels
{
namespace
{

// exp in the classic range reduction: x = n ln 2 + r, |r| <= ln 2 / 2, a degree-6 polynomial for e^r
// and n added to the exponent. Within 2 ulp of expf over the clamped range.
inline __m256 exp8 (__m256 x)
{
    x = _mm256_min_ps (_mm256_max_ps (x, _mm256_set1_ps (-87.3365447f)), _mm256_set1_ps (88.0f));
    const __m256 n = _mm256_round_ps (_mm256_mul_ps (x, _mm256_set1_ps (1.44269504f)), _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
    __m256 r = _mm256_fnmadd_ps (n, _mm256_set1_ps (0.693359375f), x);
    r = _mm256_fnmadd_ps (n, _mm256_set1_ps (-2.12194440e-4f), r);

    __m256 p = _mm256_set1_ps (1.9875691500e-4f);
    p = _mm256_fmadd_ps (p, r, _mm256_set1_ps (1.3981999507e-3f));
    p = _mm256_fmadd_ps (p, r, _mm256_set1_ps (8.3334519073e-3f));
    p = _mm256_fmadd_ps (p, r, _mm256_set1_ps (4.1665795894e-2f));
    p = _mm256_fmadd_ps (p, r, _mm256_set1_ps (1.6666665459e-1f));
    p = _mm256_fmadd_ps (p, r, _mm256_set1_ps (5.0000001201e-1f));
    p = _mm256_fmadd_ps (p, _mm256_mul_ps (r, r), _mm256_add_ps (r, _mm256_set1_ps (1.0f)));

    const __m256i exponent = _mm256_slli_epi32 (_mm256_add_epi32 (_mm256_cvtps_epi32 (n), _mm256_set1_epi32 (127)), 23);
    return _mm256_mul_ps (p, _mm256_castsi256_ps (exponent));
}

inline __m256 sigmoid8 (__m256 x)
{
    const __m256 one = _mm256_set1_ps (1.0f);
    return _mm256_div_ps (one, _mm256_add_ps (exp8 (_mm256_sub_ps (_mm256_setzero_ps(), x)), one));
}

void sigmoid (const float* x, float* out, int n)
{
    avx2::map<sigmoid8> (x, out, n);
}

void tanh (const float* x, float* out, int n)
{
    avx2::map<avx2::tanh> (x, out, n);
}

// R registers of rows held while every column is broadcast and multiplied in.
template <int R>
void gate_tile (const float* weights, int padded_rows, int columns, const float* bias, const float* x, float* gates)
{
    __m256 acc[R];
    for (int r = 0; r < R; ++r)
        acc[r] = _mm256_loadu_ps (bias + 8 * r);
    for (int c = 0; c < columns; ++c)
    {
        const __m256 xc = _mm256_broadcast_ss (x + c);
        const float* column = weights + static_cast<long> (c) * padded_rows;
        for (int r = 0; r < R; ++r)
            acc[r] = _mm256_fmadd_ps (_mm256_loadu_ps (column + 8 * r), xc, acc[r]);
    }
    for (int r = 0; r < R; ++r)
        _mm256_storeu_ps (gates + 8 * r, acc[r]);
}

void gate_product (const float* weights, int padded_rows, int columns, const float* bias, const float* x, float* gates)
{
    using Tile = void (*) (const float*, int, int, const float*, const float*, float*);
    static constexpr Tile tiles[] = { nullptr, gate_tile<1>, gate_tile<2>, gate_tile<3>, gate_tile<4>, gate_tile<5>, gate_tile<6>,
                                      gate_tile<7>, gate_tile<8>, gate_tile<9>, gate_tile<10>, gate_tile<11>, gate_tile<12> };
    for (int row = 0; row < padded_rows;)
    {
        const int registers = (padded_rows - row) / 8 < 12 ? (padded_rows - row) / 8 : 12;
        tiles[registers] (weights + row, padded_rows, columns, bias + row, x, gates + row);
        row += 8 * registers;
    }
}

void step (const float* weights, int padded_rows, const float* bias, int inputs, int hidden, float* state, float* gates, float* cell)
{
    gate_product (weights, padded_rows, inputs + hidden, bias, state, gates);

    // Every gate function in one pass of independent vectors: tanh g = 2 sigmoid(2g) - 1 on the
    // candidate rows (2H to 3H - 1), sigmoid on the others.
    const __m256i lanes = _mm256_setr_epi32 (0, 1, 2, 3, 4, 5, 6, 7);
    const __m256i first_candidate = _mm256_set1_epi32 (2 * hidden - 1), past_candidates = _mm256_set1_epi32 (3 * hidden);
    const __m256 one = _mm256_set1_ps (1.0f);
    for (int row = 0; row < 4 * hidden; row += 8)
    {
        const __m256i rows = _mm256_add_epi32 (_mm256_set1_epi32 (row), lanes);
        const __m256 candidate = _mm256_castsi256_ps (_mm256_and_si256 (_mm256_cmpgt_epi32 (rows, first_candidate), _mm256_cmpgt_epi32 (past_candidates, rows)));
        const __m256 factor = _mm256_blendv_ps (one, _mm256_set1_ps (2.0f), candidate);
        const __m256 s = sigmoid8 (_mm256_mul_ps (_mm256_loadu_ps (gates + row), factor));
        _mm256_storeu_ps (gates + row, _mm256_sub_ps (_mm256_mul_ps (s, factor), _mm256_and_ps (candidate, one)));
    }

    // c = i g + f c, then h = o tanh(c), eight units at a time.
    float* h = state + inputs;
    for (int j = 0; j < hidden; j += 8)
    {
        const __m256i mask = avx2::lane_mask (hidden - j);
        const __m256 input_gate = _mm256_maskload_ps (gates + j, mask);
        const __m256 forget_gate = _mm256_maskload_ps (gates + hidden + j, mask);
        const __m256 candidate = _mm256_maskload_ps (gates + 2 * hidden + j, mask);
        const __m256 output_gate = _mm256_maskload_ps (gates + 3 * hidden + j, mask);
        const __m256 c = _mm256_fmadd_ps (input_gate, candidate, _mm256_mul_ps (forget_gate, _mm256_maskload_ps (cell + j, mask)));
        _mm256_maskstore_ps (cell + j, mask, c);
        _mm256_maskstore_ps (h + j, mask, _mm256_mul_ps (output_gate, avx2::tanh (c)));
    }
}

const Functions functions { step, sigmoid, tanh };

} // namespace

const Functions* avx2_functions()
{
    return &functions;
}

} // namespace tone::lstm::kernels
