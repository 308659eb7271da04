// Compiled with AVX2 and FMA enabled. Only called after a run-time CPU check, so this file
// must not include headers with inline functions that baseline files also instantiate.
#include "engine/simd/product_kernels.h"

#include "engine/simd/avx2_common.h"

#include <cstring>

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
inline void tile (const ProductArgs& a, int r0, int t, int lanes)
{
    const __m256i full = _mm256_set1_epi32 (-1), mask = lane_mask (lanes);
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
                store<masked> (y, lanes, acc[n][v]);
            else
                store<false> (y, 8, acc[n][v]);
        }
}

// The two wide tiles name every accumulator, so that the compiler keeps them all in registers.

/** Eight rows (only the first lanes of them when `masked`) by eight columns from column t. */
template <bool masked>
void tile_8x8 (const ProductArgs& a, int r0, int t, int lanes)
{
    const __m256i mask = lane_mask (lanes);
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
    store<masked> (y, lanes, y0);
    store<masked> (y + o, lanes, y1);
    store<masked> (y + 2 * o, lanes, y2);
    store<masked> (y + 3 * o, lanes, y3);
    store<masked> (y + 4 * o, lanes, y4);
    store<masked> (y + 5 * o, lanes, y5);
    store<masked> (y + 6 * o, lanes, y6);
    store<masked> (y + 7 * o, lanes, y7);
}

/** Sixteen rows (of the last eight only the first lanes when `masked`) by four columns from column t. */
template <bool masked>
void tile_16x4 (const ProductArgs& a, int r0, int t, int lanes)
{
    const __m256i full = _mm256_set1_epi32 (-1), mask = lane_mask (lanes);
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
    store<masked> (y + 8, lanes, v0);
    _mm256_storeu_ps (y + o, u1);
    store<masked> (y + o + 8, lanes, v1);
    _mm256_storeu_ps (y + 2 * o, u2);
    store<masked> (y + 2 * o + 8, lanes, v2);
    _mm256_storeu_ps (y + 3 * o, u3);
    store<masked> (y + 3 * o + 8, lanes, v3);
}

template <int V, bool masked>
void row_block (const ProductArgs& a, int r0, int lanes)
{
    constexpr int N = V == 1 ? 8 : 4;
    int t = 0;
    for (; t + N <= a.columns; t += N)
    {
        if constexpr (V == 1)
            tile_8x8<masked> (a, r0, t, lanes);
        else
            tile_16x4<masked> (a, r0, t, lanes);
    }
    for (; t < a.columns; ++t)
        tile<V, 1, masked> (a, r0, t, lanes);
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

// Narrow products, up to eight rows. A vector holds G consecutive inner values of each of 8 / G rows (lane
// r x G + g), so that one to four rows fill the lanes as well as eight do: one broadcast load repeats G
// inputs of a column across the rows, and the G partial sums of a row are added once, at the column's end.
// The weights are rearranged into that layout on the stack once per call; eight columns run at once, each
// with its own accumulator, over all taps.

/** The most weight vectors a narrow product rearranges on the stack (taps x groups of G inner values). */
constexpr int most_packed_vectors = 256;

/** Inner values per lane group for a product of rows (at most 8) by inner: as many as the rows leave room
    for, but no more than the inner values fill. */
inline int narrow_group (int rows, int inner)
{
    int g = rows == 1 ? 8 : rows == 2 ? 4 : rows <= 4 ? 2 : 1;
    while (g > 1 && g / 2 >= inner)
        g /= 2;
    return g;
}

/** The G values at x repeated across the vector. */
template <int G>
inline __m256 broadcast_group (const float* x)
{
    if constexpr (G == 1)
        return _mm256_broadcast_ss (x);
    else if constexpr (G == 2)
    {
        // Copied, since x need not be aligned for a double; the compiler makes it one broadcasting load.
        double pair;
        std::memcpy (&pair, x, sizeof (pair));
        return _mm256_castpd_ps (_mm256_set1_pd (pair));
    }
    else if constexpr (G == 4)
        return _mm256_broadcast_ps (reinterpret_cast<const __m128*> (x));
    else
        return _mm256_loadu_ps (x);
}

/** The first count (< G) values at x, zeros after them, repeated across the vector; nothing past them is read. */
template <int G>
inline __m256 broadcast_part (const float* x, int count)
{
    if constexpr (G == 2)
        return _mm256_blend_ps (_mm256_broadcast_ss (x), _mm256_setzero_ps(), 0xaa);
    else if constexpr (G == 4)
    {
        const __m128 part = _mm_maskload_ps (x, _mm256_castsi256_si128 (lane_mask (count)));
        return _mm256_insertf128_ps (_mm256_castps128_ps256 (part), part, 1);
    }
    else
        return _mm256_maskload_ps (x, lane_mask (count));
}

/** The weights in lane groups: vector k x groups + p holds, at lane r x G + g, W[k](r, p x G + g), and 0 for
    rows and inner values past the matrix. Gathered (G = 1: loaded) whole, since a vector loaded right after
    lane-by-lane stores would wait for them. */
template <int G>
void pack_weights (const ProductArgs& a, int groups, __m256* packed)
{
    const __m256i lane = _mm256_setr_epi32 (0, 1, 2, 3, 4, 5, 6, 7);
    const __m256i row = _mm256_srli_epi32 (lane, G == 1 ? 0 : G == 2 ? 1 : G == 4 ? 2 : 3);
    const __m256i within = _mm256_and_si256 (lane, _mm256_set1_epi32 (G - 1));
    // Lane (r, g) reads W(r, g) from the group's first column.
    const __m256i index = _mm256_add_epi32 (_mm256_mullo_epi32 (within, _mm256_set1_epi32 (a.rows)), row);
    const __m256i rows_in = _mm256_cmpgt_epi32 (_mm256_set1_epi32 (a.rows), row);
    for (int p = 0; p < groups; ++p)
    {
        const __m256i inner_in = _mm256_cmpgt_epi32 (_mm256_set1_epi32 (a.inner - p * G), within);
        const __m256 valid = _mm256_castsi256_ps (_mm256_and_si256 (rows_in, inner_in));
        for (int k = 0; k < a.taps; ++k)
        {
            const float* column = a.weights[k] + static_cast<long> (p) * G * a.rows;
            if constexpr (G == 1)
                packed[k * groups + p] = _mm256_maskload_ps (column, _mm256_castps_si256 (valid));
            else
                packed[k * groups + p] = _mm256_mask_i32gather_ps (_mm256_setzero_ps(), column, index, valid, 4);
        }
    }
}

/** Where the rows of column t start: the output when accumulating, else zero; plus the bias when given.
    The rows are the first lanes of 8 (G = 1) or of 4 (larger G). */
template <int G>
inline __m256 narrow_start (const ProductArgs& a, int t, __m256i mask)
{
    if constexpr (G == 1)
        return start_value<true> (a, 0, t, mask);
    else
    {
        const __m128i half = _mm256_castsi256_si128 (mask);
        const __m128 start = a.accumulate ? _mm_maskload_ps (a.output + t * a.output_stride, half) : _mm_setzero_ps();
        return _mm256_castps128_ps256 (a.bias == nullptr ? start : _mm_add_ps (start, _mm_maskload_ps (a.bias, half)));
    }
}

/** Adds the G partial sums of each row of N accumulators (1, or 8): afterwards the rows of column j are the
    first lanes of sums[j]. Where the sums take columns in pairs or fours, a single column stands in for the rest. */
template <int G, int N>
inline void sum_groups (const __m256* acc, __m256* sums)
{
    auto at = [acc] (int j) { return acc[j < N ? j : N - 1]; };
    if constexpr (G == 1)
    {
        for (int j = 0; j < N; ++j)
            sums[j] = acc[j];
    }
    else if constexpr (G == 2)
    {
        // [a r0, a r1, b r0, b r1 | a r2, a r3, b r2, b r3], then the middle quarters swapped.
        for (int j = 0; j < N; j += 2)
        {
            const __m256 h = _mm256_castpd_ps (_mm256_permute4x64_pd (_mm256_castps_pd (_mm256_hadd_ps (at (j), at (j + 1))), 0xd8));
            sums[j] = h;
            if (j + 1 < N)
                sums[j + 1] = _mm256_permute2f128_ps (h, h, 0x01);
        }
    }
    else
    {
        for (int j = 0; j < N; j += 4)
        {
            // Row 0 of four columns in the low half, row 1 (G = 4) or the second half of row 0's sums (G = 8) in the high half.
            const __m256 h = _mm256_hadd_ps (_mm256_hadd_ps (at (j), at (j + 1)), _mm256_hadd_ps (at (j + 2), at (j + 3)));
            const __m128 low = _mm256_castps256_ps128 (h), high = _mm256_extractf128_ps (h, 1);
            __m128 column[4];
            if constexpr (G == 4)
            {
                const __m128 first = _mm_unpacklo_ps (low, high), second = _mm_unpackhi_ps (low, high);
                column[0] = first;
                column[1] = _mm_movehl_ps (first, first);
                column[2] = second;
                column[3] = _mm_movehl_ps (second, second);
            }
            else
            {
                const __m128 s = _mm_add_ps (low, high);
                column[0] = s;
                column[1] = _mm_shuffle_ps (s, s, 0x55);
                column[2] = _mm_movehl_ps (s, s);
                column[3] = _mm_shuffle_ps (s, s, 0xff);
            }
            for (int c = 0; c < 4 && j + c < N; ++c)
                sums[j + c] = _mm256_castps128_ps256 (column[c]);
        }
    }
}

/** N columns from column t of a narrow product: every tap and lane group, then the start values added and the
    rows stored. */
template <int G, int N>
inline void narrow_columns (const ProductArgs& a, const __m256* packed, int groups, int t, __m256i mask)
{
    // The start values are read before the products: a masked read of a column just after the
    // write of the one before it waits for that write to finish, and here nothing depends on it yet.
    __m256 start[N], acc[N];
    for (int n = 0; n < N; ++n)
    {
        start[n] = narrow_start<G> (a, t + n, mask);
        acc[n] = G == 1 ? start[n] : _mm256_setzero_ps();
    }
    const long s = a.input_stride;
    const int whole = a.inner / G, part = a.inner - whole * G;
    for (int k = 0; k < a.taps; ++k)
    {
        const float* x = a.inputs[k] + t * s;
        const __m256* w = packed + k * groups;
        for (int p = 0; p < whole; ++p, x += G)
        {
            const __m256 c = w[p];
            for (int n = 0; n < N; ++n)
                acc[n] = _mm256_fmadd_ps (c, broadcast_group<G> (x + n * s), acc[n]);
        }
        if constexpr (G > 1)
            if (part > 0)
            {
                const __m256 c = w[whole];
                for (int n = 0; n < N; ++n)
                    acc[n] = _mm256_fmadd_ps (c, broadcast_part<G> (x + n * s, part), acc[n]);
            }
    }

    __m256 sums[N];
    sum_groups<G, N> (acc, sums);
    for (int n = 0; n < N; ++n)
    {
        float* y = a.output + (t + n) * a.output_stride;
        if constexpr (G == 1)
            avx2::store_first (y, sums[n], a.rows);
        else
            avx2::store_first (y, _mm256_castps256_ps128 (_mm256_add_ps (start[n], sums[n])), a.rows);
    }
}

template <int G>
void narrow_product (const ProductArgs& args, __m256* packed, int groups)
{
    // A copy of its own, so that the compiler knows the stores to the output leave it unchanged.
    const ProductArgs a = args;
    pack_weights<G> (a, groups, packed);
    const __m256i mask = lane_mask (a.rows);
    int t = 0;
    for (; t + 8 <= a.columns; t += 8)
        narrow_columns<G, 8> (a, packed, groups, t, mask);
    for (; t < a.columns; ++t)
        narrow_columns<G, 1> (a, packed, groups, t, mask);
}

/** Products of at most eight rows whose weights fit the stack in lane groups; false for any other. */
bool try_narrow_product (const ProductArgs& a)
{
    if (a.rows < 1 || a.rows > 8 || a.inner < 1)
        return false;
    const int g = narrow_group (a.rows, a.inner);
    const int groups = (a.inner + g - 1) / g;
    if (static_cast<long> (groups) * a.taps > most_packed_vectors)
        return false;
    __m256 packed[most_packed_vectors];
    switch (g)
    {
        case 1: narrow_product<1> (a, packed, groups); break;
        case 2: narrow_product<2> (a, packed, groups); break;
        case 4: narrow_product<4> (a, packed, groups); break;
        default: narrow_product<8> (a, packed, groups); break;
    }
    return true;
}

void product (const ProductArgs& a)
{
    if (try_narrow_product (a))
        return;
    if (a.rows == 1)
    {
        single_row (a);
        return;
    }
    for (int r0 = 0; r0 < a.rows; r0 += 16)
    {
        const int left = a.rows - r0;
        if (left >= 16)
            row_block<2, false> (a, r0, 8);
        else if (left > 8)
            row_block<2, true> (a, r0, left - 8);
        else if (left == 8)
            row_block<1, false> (a, r0, 8);
        else
            row_block<1, true> (a, r0, left);
    }
}

} // namespace

ProductFunction avx2_product()
{
    return product;
}

} // namespace tone::kernels
