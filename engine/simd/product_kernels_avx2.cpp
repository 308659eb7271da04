// Compiled with AVX2 and FMA enabled. Only called after a run-time CPU check, so this file
// must not include headers with inline functions that baseline files also instantiate.
#include "engine/simd/product_kernels.h"

#include "engine/simd/avx2_common.h"

namespace tone::kernels
{
namespace
{

using avx2::lane_mask;
using avx2::load;
using avx2::store;

/** Where a tile's accumulators start: the output when accumulating, else zero; plus the bias when given. */
template <bool masked>
inline __m256 start_value (const ProductArgs& a, int r, int column, __m256i mask)
{
    const __m256 start = a.accumulate ? load<masked> (a.output + column * a.output_stride + r, mask) : _mm256_setzero_ps();
    return a.bias == nullptr ? start : _mm256_add_ps (start, load<masked> (a.bias + r, mask));
}

/** N columns from column t of V vectors of 8 rows from row r0; the last vector is masked when `masked`.
    V x N independent accumulators keep both FMA units busy. */
template <int V, int N, bool masked>
inline void tile (const ProductArgs& a, int r0, int t, __m256i mask)
{
    const __m256i full = _mm256_set1_epi32 (-1);
    __m256 acc[N][V];
    for (int n = 0; n < N; ++n)
        for (int v = 0; v < V; ++v)
            acc[n][v] = v == V - 1 ? start_value<masked> (a, r0 + 8 * v, t + n, mask) : start_value<false> (a, r0 + 8 * v, t + n, full);

    const long rows = a.rows;
    const long inner = a.inner;
    for (int k = 0; k < a.taps; ++k)
    {
        // One pointer per column, all indexed by i, so every broadcast is a single addressed load.
        const float* x[N];
        for (int n = 0; n < N; ++n)
            x[n] = a.inputs[k] + (t + n) * a.input_stride;
        const float* w = a.weights[k] + r0;
        for (long i = 0; i < inner; ++i, w += rows)
        {
            __m256 column[V];
            for (int v = 0; v < V; ++v)
                column[v] = v == V - 1 ? load<masked> (w + 8 * v, mask) : load<false> (w + 8 * v, full);
            for (int n = 0; n < N; ++n)
            {
                const __m256 xb = _mm256_broadcast_ss (x[n] + i);
                for (int v = 0; v < V; ++v)
                    acc[n][v] = _mm256_fmadd_ps (column[v], xb, acc[n][v]);
            }
        }
    }

    for (int n = 0; n < N; ++n)
        for (int v = 0; v < V; ++v)
        {
            float* y = a.output + (t + n) * a.output_stride + r0 + 8 * v;
            if (v == V - 1)
                store<masked> (y, mask, acc[n][v]);
            else
                store<false> (y, full, acc[n][v]);
        }
}

// The two wide tiles name every accumulator, so that the compiler keeps them all in registers.

/** Eight rows (the last ones masked when `masked`) by eight columns from column t. */
template <bool masked>
void tile_8x8 (const ProductArgs& a, int r0, int t, __m256i mask)
{
    __m256 y0 = start_value<masked> (a, r0, t, mask), y1 = start_value<masked> (a, r0, t + 1, mask);
    __m256 y2 = start_value<masked> (a, r0, t + 2, mask), y3 = start_value<masked> (a, r0, t + 3, mask);
    __m256 y4 = start_value<masked> (a, r0, t + 4, mask), y5 = start_value<masked> (a, r0, t + 5, mask);
    __m256 y6 = start_value<masked> (a, r0, t + 6, mask), y7 = start_value<masked> (a, r0, t + 7, mask);
    const long rows = a.rows, inner = a.inner, s = a.input_stride;
    for (int k = 0; k < a.taps; ++k)
    {
        const float* x = a.inputs[k] + t * s;
        const float* w = a.weights[k] + r0;
        for (long i = 0; i < inner; ++i, w += rows, ++x)
        {
            const __m256 c = load<masked> (w, mask);
            y0 = _mm256_fmadd_ps (c, _mm256_broadcast_ss (x), y0);
            y1 = _mm256_fmadd_ps (c, _mm256_broadcast_ss (x + s), y1);
            y2 = _mm256_fmadd_ps (c, _mm256_broadcast_ss (x + 2 * s), y2);
            y3 = _mm256_fmadd_ps (c, _mm256_broadcast_ss (x + 3 * s), y3);
            y4 = _mm256_fmadd_ps (c, _mm256_broadcast_ss (x + 4 * s), y4);
            y5 = _mm256_fmadd_ps (c, _mm256_broadcast_ss (x + 5 * s), y5);
            y6 = _mm256_fmadd_ps (c, _mm256_broadcast_ss (x + 6 * s), y6);
            y7 = _mm256_fmadd_ps (c, _mm256_broadcast_ss (x + 7 * s), y7);
        }
    }
    float* y = a.output + t * a.output_stride + r0;
    const long o = a.output_stride;
    store<masked> (y, mask, y0);
    store<masked> (y + o, mask, y1);
    store<masked> (y + 2 * o, mask, y2);
    store<masked> (y + 3 * o, mask, y3);
    store<masked> (y + 4 * o, mask, y4);
    store<masked> (y + 5 * o, mask, y5);
    store<masked> (y + 6 * o, mask, y6);
    store<masked> (y + 7 * o, mask, y7);
}

/** Sixteen rows (the last eight masked when `masked`) by four columns from column t. */
template <bool masked>
void tile_16x4 (const ProductArgs& a, int r0, int t, __m256i mask)
{
    const __m256i full = _mm256_set1_epi32 (-1);
    __m256 u0 = start_value<false> (a, r0, t, full), v0 = start_value<masked> (a, r0 + 8, t, mask);
    __m256 u1 = start_value<false> (a, r0, t + 1, full), v1 = start_value<masked> (a, r0 + 8, t + 1, mask);
    __m256 u2 = start_value<false> (a, r0, t + 2, full), v2 = start_value<masked> (a, r0 + 8, t + 2, mask);
    __m256 u3 = start_value<false> (a, r0, t + 3, full), v3 = start_value<masked> (a, r0 + 8, t + 3, mask);
    const long rows = a.rows, inner = a.inner, s = a.input_stride;
    for (int k = 0; k < a.taps; ++k)
    {
        const float* x = a.inputs[k] + t * s;
        const float* w = a.weights[k] + r0;
        for (long i = 0; i < inner; ++i, w += rows, ++x)
        {
            const __m256 c = _mm256_loadu_ps (w), d = load<masked> (w + 8, mask);
            __m256 b = _mm256_broadcast_ss (x);
            u0 = _mm256_fmadd_ps (c, b, u0);
            v0 = _mm256_fmadd_ps (d, b, v0);
            b = _mm256_broadcast_ss (x + s);
            u1 = _mm256_fmadd_ps (c, b, u1);
            v1 = _mm256_fmadd_ps (d, b, v1);
            b = _mm256_broadcast_ss (x + 2 * s);
            u2 = _mm256_fmadd_ps (c, b, u2);
            v2 = _mm256_fmadd_ps (d, b, v2);
            b = _mm256_broadcast_ss (x + 3 * s);
            u3 = _mm256_fmadd_ps (c, b, u3);
            v3 = _mm256_fmadd_ps (d, b, v3);
        }
    }
    float* y = a.output + t * a.output_stride + r0;
    const long o = a.output_stride;
    _mm256_storeu_ps (y, u0);
    store<masked> (y + 8, mask, v0);
    _mm256_storeu_ps (y + o, u1);
    store<masked> (y + o + 8, mask, v1);
    _mm256_storeu_ps (y + 2 * o, u2);
    store<masked> (y + 2 * o + 8, mask, v2);
    _mm256_storeu_ps (y + 3 * o, u3);
    store<masked> (y + 3 * o + 8, mask, v3);
}

template <int V, bool masked>
void row_block (const ProductArgs& a, int r0, __m256i mask)
{
    constexpr int N = V == 1 ? 8 : 4;
    int t = 0;
    for (; t + N <= a.columns; t += N)
    {
        if constexpr (V == 1)
            tile_8x8<masked> (a, r0, t, mask);
        else
            tile_16x4<masked> (a, r0, t, mask);
    }
    for (; t < a.columns; ++t)
        tile<V, 1, masked> (a, r0, t, mask);
}

/** One output row: each column is a dot product, taken eight inputs at a time and summed across lanes once. */
void single_row (const ProductArgs& a)
{
    const int whole = a.inner / 8 * 8;
    const __m256i tail = lane_mask (a.inner - whole);
    for (int t = 0; t < a.columns; ++t)
    {
        __m256 acc = _mm256_setzero_ps();
        for (int k = 0; k < a.taps; ++k)
        {
            const float* w = a.weights[k];
            const float* x = a.inputs[k] + t * a.input_stride;
            int i = 0;
            for (; i < whole; i += 8)
                acc = _mm256_fmadd_ps (_mm256_loadu_ps (w + i), _mm256_loadu_ps (x + i), acc);
            if (i < a.inner)
                acc = _mm256_fmadd_ps (_mm256_maskload_ps (w + i, tail), _mm256_maskload_ps (x + i, tail), acc);
        }
        const float sum = avx2::horizontal_sum (acc);
        float& y = a.output[t * a.output_stride];
        y = (a.accumulate ? y : 0.0f) + (a.bias != nullptr ? a.bias[0] : 0.0f) + sum;
    }
}

void product (const ProductArgs& a)
{
    if (a.rows == 1)
    {
        single_row (a);
        return;
    }
    for (int r0 = 0; r0 < a.rows; r0 += 16)
    {
        const int left = a.rows - r0;
        if (left >= 16)
            row_block<2, false> (a, r0, lane_mask (8));
        else if (left > 8)
            row_block<2, true> (a, r0, lane_mask (left - 8));
        else if (left == 8)
            row_block<1, false> (a, r0, lane_mask (8));
        else
            row_block<1, true> (a, r0, lane_mask (left));
    }
}

} // namespace

ProductFunction avx2_product()
{
    return product;
}

} // namespace tone::kernels
