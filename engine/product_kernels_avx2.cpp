// Compiled with AVX2 and FMA enabled. Only called after a run-time CPU check, so this file
// must not include headers with inline functions that other files also instantiate.
#include "product_kernels.h"

#include <immintrin.h>

namespace tone::kernels
{
namespace
{

// Lane i is all ones when i < lanes: 3 selects lanes 0 to 2, 8 selects the whole vector. The
// masked loads and stores look at the top bit of each lane.
inline __m256i lane_mask (int lanes)
{
    return _mm256_cmpgt_epi32 (_mm256_set1_epi32 (lanes), _mm256_setr_epi32 (0, 1, 2, 3, 4, 5, 6, 7));
}

// The masked form reads unselected lanes as zero without touching their memory, so a partial
// vector may end at the last row of a buffer.
template <bool masked>
inline __m256 load (const float* p, __m256i mask)
{
    if constexpr (masked)
        return _mm256_maskload_ps (p, mask);
    else
        return _mm256_loadu_ps (p);
}

// The masked form leaves memory behind unselected lanes unchanged; a full store would run into the
// next column or past the end of the output.
template <bool masked>
inline void store (float* p, __m256i mask, __m256 value)
{
    if constexpr (masked)
        _mm256_maskstore_ps (p, mask, value);
    else
        _mm256_storeu_ps (p, value);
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
        {
            float* y = a.output + (t + n) * a.output_stride + r0 + 8 * v;
            const bool partial = masked && v == V - 1;
            // Accumulating starts from the present output and ignores the bias; otherwise the
            // bias, or zero when it is null, is the starting value.
            const float* start = a.accumulate ? y : a.bias + r0 + 8 * v;
            if (! a.accumulate && a.bias == nullptr)
                acc[n][v] = _mm256_setzero_ps();
            else
                acc[n][v] = partial ? _mm256_maskload_ps (start, mask) : _mm256_loadu_ps (start);
        }

    for (int k = 0; k < a.taps; ++k)
    {
        const float* w = a.weights[k] + r0;
        const float* x = a.inputs[k] + t * a.input_stride;
        for (int i = 0; i < a.inner; ++i)
        {
            __m256 column[V];
            // One column of weights is loaded once and reused for all N output columns. Only the
            // last vector can be partial, so the others load in full.
            for (int v = 0; v < V; ++v)
                column[v] = v == V - 1 ? load<masked> (w + i * a.rows + 8 * v, mask) : load<false> (w + i * a.rows + 8 * v, full);
            for (int n = 0; n < N; ++n)
            {
                const __m256 xb = _mm256_broadcast_ss (x + n * a.input_stride + i);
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

// Both widths use eight accumulators in the main loop: 2 vectors x 4 columns or 1 vector x 8
// columns. Left-over columns go one at a time: with V = 2, ten columns run as 4 + 4 + 1 + 1.
template <int V, bool masked>
void row_block (const ProductArgs& a, int r0, __m256i mask)
{
    constexpr int N = V == 1 ? 8 : 4;
    int t = 0;
    for (; t + N <= a.columns; t += N)
        tile<V, N, masked> (a, r0, t, mask);
    for (; t < a.columns; ++t)
        tile<V, 1, masked> (a, r0, t, mask);
}

/** One output row: each column is a dot product, taken eight inputs at a time and summed across lanes once. */
void single_row (const ProductArgs& a)
{
    // For inner = 19, whole is 16 and the tail mask selects the last 3 inputs.
    const int whole = a.inner / 8 * 8;
    const __m256i tail = lane_mask (a.inner - whole);
    for (int t = 0; t < a.columns; ++t)
    {
        __m256 acc = _mm256_setzero_ps();
        for (int k = 0; k < a.taps; ++k)
        {
            // With a single row the column stride is 1, so the weights of a tap lie side by side
            // and load as vectors.
            const float* w = a.weights[k];
            const float* x = a.inputs[k] + t * a.input_stride;
            int i = 0;
            for (; i < whole; i += 8)
                acc = _mm256_fmadd_ps (_mm256_loadu_ps (w + i), _mm256_loadu_ps (x + i), acc);
            if (i < a.inner)
                acc = _mm256_fmadd_ps (_mm256_maskload_ps (w + i, tail), _mm256_maskload_ps (x + i, tail), acc);
        }
        // Folds eight lanes to four, then two, then one, adding the upper half to the lower each
        // time.
        const __m128 half = _mm_add_ps (_mm256_castps256_ps128 (acc), _mm256_extractf128_ps (acc, 1));
        const __m128 pair = _mm_add_ps (half, _mm_movehl_ps (half, half));
        const float sum = _mm_cvtss_f32 (_mm_add_ss (pair, _mm_shuffle_ps (pair, pair, 1)));
        float& y = a.output[t * a.output_stride];
        y = (a.accumulate ? y : (a.bias != nullptr ? a.bias[0] : 0.0f)) + sum;
    }
}

void product (const ProductArgs& a)
{
    if (a.rows == 1)
    {
        single_row (a);
        return;
    }
    // Rows go in blocks of 16 with one narrower block at the end. For 27 rows, the first 16 run
    // unmasked, then the remaining 11 take two vectors, the second masked to 3 lanes.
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
