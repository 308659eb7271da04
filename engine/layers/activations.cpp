/*
 * Applies activation functions in place to buffers of floats. Each kind supplies apply for a flat
 * run of values, and the base class's matrix, block and channel entry points reach it through
 * apply_columns. ActivationPReLU overrides those entry points, because its slope depends on the
 * row a value sits in. Rows are channels and columns are frames, as ConvNet passes them.
 */
#include "engine/layers/activations.h"

#include "engine/simd/activation_kernels.h"
#include "engine/simd/kernel_dispatch.h"

// MSVC does not define __SSE2__; on x86-64 SSE2 is always there.
#if defined(__SSE2__) || defined(_M_X64)
 #define TONE_SSE2 1
 #include <emmintrin.h>
#endif

#include <climits>
#include <cmath>
#include <stdexcept>

namespace tone::activations
{

void Activation::apply_columns (float* first, Eigen::Index rows, Eigen::Index columns, Eigen::Index column_stride) const
{
    // Equal stride and rows mean no gaps between columns, so 8 rows by 64 columns become one call
    // on 512 values. The product is checked as an Eigen::Index because apply counts in int.
    if (column_stride == rows && rows * columns <= INT_MAX)
    {
        apply (first, static_cast<int> (rows * columns));
        return;
    }
    // Values between the end of one column and the start of the next lie outside the view and must
    // stay untouched: 4 rows at stride 8 start at 0, 8 and 16.
    for (Eigen::Index c = 0; c < columns; ++c)
        apply (first + c * column_stride, static_cast<int> (rows));
}

void Activation::apply_matrix (MatrixView view) const
{
    apply_columns (view.data(), view.rows(), view.cols(), view.outerStride());
}

void Activation::apply_block (BlockView block) const
{
    // A block's columns are packed, so its row count is also its stride.
    apply_columns (block.data(), block.rows(), block.cols(), block.rows());
}

void Activation::apply_channels (MatrixView matrix) const
{
    apply_columns (matrix.data(), matrix.rows(), matrix.cols(), matrix.outerStride());
}

void ActivationTanh::apply (float* data, int count) const
{
    // Eigen's vectorised tanh: within 5e-7 of tanhf and several times faster; tanh would otherwise cost a layer
    // as much as its products. Eight at a time where the CPU has AVX2.
    if (const auto wide = fastest_kernel<kernels::avx2_tanh>())
    {
        wide (data, count);
        return;
    }
    // The map works on the caller's memory, so the assignment writes the results back in place.
    Eigen::Map<Eigen::ArrayXf> values (data, count);
    values = values.tanh();
}

void ActivationHardTanh::apply (float* data, int count) const
{
    // Written as comparisons so that NaN passes through as NaN.
    for (int i = 0; i < count; ++i)
    {
        const float x = data[i];
        data[i] = x < -1.0f ? -1.0f : (x > 1.0f ? 1.0f : x);
    }
}

void ActivationFastTanh::apply (float* data, int count) const
{
    // Beyond about 4.5e9 the polynomial overflows to inf and then NaN; at 1e9 f has long reached its limit.
    constexpr float limit = 1e9f;
    for (int i = 0; i < count; ++i)
    {
        // NaN fails both comparisons and passes through unchanged.
        const float x = data[i] < -limit ? -limit : (data[i] > limit ? limit : data[i]);
        const float ax = std::fabs (x);
        const float x2 = x * x;
        // A rational approximation: the factor in ax is even and the last x gives the sign, so the
        // result is odd. At x = 1 it is 6.6255 / 8.6966 = 0.7618, against 0.7616 for tanh.
        const float numerator = ((((ax * 0.82122666f) + 0.89322984f) * x2) + ((ax * 2.4555075f) + 2.4555075f)) * x;
        // Both added terms are non-negative, so the denominator never falls below 2.4450665 and
        // cannot be zero.
        const float denominator = (std::fabs (((x * 0.8146427f) * ax) + x) * (x2 + 2.4450665f)) + 2.4450665f;
        data[i] = numerator / denominator;
    }
}

// A conditional loop stays scalar (the compiler keeps the branch), so the two hot kinds use SSE2, which every
// x86-64 CPU has, with the same expression per value.

void ActivationReLU::apply (float* data, int count) const
{
    int i = 0;
#if defined(TONE_SSE2)
    const __m128 zero = _mm_setzero_ps();
    // Both loops share i: for 10 values this one handles 0 to 7 and the scalar loop 8 and 9.
    // Without SSE2 the scalar loop does all the work.
    for (; i + 4 <= count; i += 4)
    {
        const __m128 x = _mm_loadu_ps (data + i);
        // The comparison gives all ones or all zeros per lane, so the AND keeps x or leaves +0.
        // NaN compares false and becomes 0, as in the scalar loop.
        _mm_storeu_ps (data + i, _mm_and_ps (_mm_cmpgt_ps (x, zero), x));
    }
#endif
    for (; i < count; ++i)
        data[i] = data[i] > 0.0f ? data[i] : 0.0f;
}

void ActivationLeakyReLU::apply (float* data, int count) const
{
    int i = 0;
#if defined(TONE_SSE2)
    const __m128 zero = _mm_setzero_ps();
    const __m128 slope = _mm_set1_ps (negative_slope);
    for (; i + 4 <= count; i += 4)
    {
        const __m128 x = _mm_loadu_ps (data + i);
        const __m128 positive = _mm_cmpgt_ps (x, zero);
        // Selects per lane without a branch: x where it is positive, x * slope elsewhere. NaN
        // takes the second path and stays NaN.
        _mm_storeu_ps (data + i, _mm_or_ps (_mm_and_ps (positive, x), _mm_andnot_ps (positive, _mm_mul_ps (x, slope))));
    }
#endif
    for (; i < count; ++i)
        data[i] = data[i] > 0.0f ? data[i] : data[i] * negative_slope;
}

ActivationPReLU::ActivationPReLU (std::vector<float> slope_list) : slopes (std::move (slope_list))
{
    // The list's size is the divisor of the slope index in apply and apply_by_row, so it must not
    // be zero.
    if (slopes.empty())
        throw std::invalid_argument ("PReLU: the slope list must not be empty");
}

// Picks the slope by position in the run: with 2 slopes, values 0, 1, 2, 3 use slopes 0, 1, 0, 1.
// With several slopes the run must therefore start at channel 0 and hold one value per slope in
// each frame.
void ActivationPReLU::apply (float* data, int count) const
{
    const auto n = slopes.size();
    for (int i = 0; i < count; ++i)
        if (! (data[i] > 0.0f))
            data[i] *= slopes[static_cast<size_t> (i) % n];
}

// Restarts the slope index at each column, so a row keeps its slope in every frame. With 8 slopes
// on 4 packed rows, one flat apply would give the second column slopes 4 to 7 instead of 0 to 3.
void ActivationPReLU::apply_by_row (float* first, Eigen::Index rows, Eigen::Index columns, Eigen::Index column_stride) const
{
    const auto n = static_cast<Eigen::Index> (slopes.size());
    for (Eigen::Index c = 0; c < columns; ++c)
    {
        float* column = first + c * column_stride;
        for (Eigen::Index r = 0; r < rows; ++r)
            if (! (column[r] > 0.0f))
                column[r] *= slopes[static_cast<size_t> (r % n)];
    }
}

void ActivationPReLU::apply_matrix (MatrixView view) const
{
    apply_by_row (view.data(), view.rows(), view.cols(), view.outerStride());
}

void ActivationPReLU::apply_block (BlockView block) const
{
    apply_by_row (block.data(), block.rows(), block.cols(), block.rows());
}

void ActivationPReLU::apply_channels (MatrixView matrix) const
{
    apply_by_row (matrix.data(), matrix.rows(), matrix.cols(), matrix.outerStride());
}

void ActivationSigmoid::apply (float* data, int count) const
{
    // For strongly negative input exp overflows to infinity and the quotient becomes 0, so finite
    // input never gives NaN.
    for (int i = 0; i < count; ++i)
        data[i] = 1.0f / (1.0f + std::exp (-data[i]));
}

void ActivationSwish::apply (float* data, int count) const
{
    for (int i = 0; i < count; ++i)
        data[i] = (1.0f / (1.0f + std::exp (-data[i]))) * data[i];
}

void ActivationHardSwish::apply (float* data, int count) const
{
    for (int i = 0; i < count; ++i)
    {
        const float x = data[i];
        const float shifted = x + 3.0f;
        // Limits x + 3 to 0..6, so the result is 0 up to -3 and about x from 3 on. In between, x =
        // 1 gives 1 * 4 / 6 = 0.667.
        const float c = shifted < 0.0f ? 0.0f : (shifted > 6.0f ? 6.0f : shifted);
        data[i] = (x * c) * 0.16666667f;
    }
}

ActivationLeakyHardTanh::ActivationLeakyHardTanh (float min_v, float max_v, float min_s, float max_s)
    : min_val (min_v), max_val (max_v), min_slope (min_s), max_slope (max_s)
{
}

void ActivationLeakyHardTanh::apply (float* data, int count) const
{
    // Local copies spare rereading the members after each write through data, which the compiler
    // must assume could alias them.
    const float low = min_val, high = max_val, low_slope = min_slope, high_slope = max_slope;
    for (int i = 0; i < count; ++i)
    {
        const float x = data[i];
        // Each outer line starts from its limit, so the curve has no jump there: with low = -1 and
        // a slope of 0.01, x = -3 gives -2 * 0.01 - 1 = -1.02. NaN passes through.
        data[i] = x < low ? (x - low) * low_slope + low : (x > high ? (x - high) * high_slope + high : x);
    }
}

void ActivationSoftsign::apply (float* data, int count) const
{
    // The divisor is at least 1, so finite input cannot divide by zero: 3 gives 3 / 4 = 0.75 and
    // -3 gives -0.75.
    for (int i = 0; i < count; ++i)
        data[i] = data[i] / (std::fabs (data[i]) + 1.0f);
}

} // namespace tone::activations
