#pragma once

// What the AVX2 kernels share: lane masks, masked loads and stores, horizontal sums and an 8-wide tanh.
// Include it only from files compiled for AVX2 and FMA (tq_mark_avx2): its inline functions must never be
// instantiated for the baseline instruction set, where a linker could pick them for the AVX2 files.

#if ! defined(__AVX2__)
 #error "avx2_common.h is for files compiled for AVX2 and FMA"
#endif

#include <immintrin.h>

namespace tone::avx2
{

/** The first lanes of 8 (all when lanes >= 8, none when lanes <= 0), for the masked loads and stores. */
inline __m256i lane_mask (int lanes)
{
    return _mm256_cmpgt_epi32 (_mm256_set1_epi32 (lanes), _mm256_setr_epi32 (0, 1, 2, 3, 4, 5, 6, 7));
}

/** Eight floats from p; when `masked`, only the lanes of mask are read and the others are 0. */
template <bool masked>
inline __m256 load (const float* p, __m256i mask)
{
    if constexpr (masked)
        return _mm256_maskload_ps (p, mask);
    else
        return _mm256_loadu_ps (p);
}

/** The first lanes (0 to 4) of value to p and nothing past them. */
inline void store_first (float* p, __m128 value, int lanes)
{
    if (lanes >= 4)
    {
        _mm_storeu_ps (p, value);
        return;
    }
    if (lanes >= 2)
    {
        _mm_storel_pi (reinterpret_cast<__m64*> (p), value);
        value = _mm_movehl_ps (value, value);
        p += 2;
        lanes -= 2;
    }
    if (lanes == 1)
        _mm_store_ss (p, value);
}

/** The first lanes (0 to 8) of value to p and nothing past them, in plain stores: a masked store takes
    many cycles on some processors, and the narrow products store a column every few multiply-adds. */
inline void store_first (float* p, __m256 value, int lanes)
{
    if (lanes >= 8)
    {
        _mm256_storeu_ps (p, value);
        return;
    }
    __m128 part = _mm256_castps256_ps128 (value);
    if (lanes > 4)
    {
        _mm_storeu_ps (p, part);
        part = _mm256_extractf128_ps (value, 1);
        p += 4;
        lanes -= 4;
    }
    store_first (p, part, lanes);
}

/** Eight floats to p; when `masked`, only the first lanes. */
template <bool masked>
inline void store (float* p, int lanes, __m256 value)
{
    if constexpr (masked)
        store_first (p, value, lanes);
    else
        _mm256_storeu_ps (p, value);
}

/** The sum of the eight lanes: the halves, then the pairs, then the last two. */
inline float horizontal_sum (__m256 v)
{
    const __m128 half = _mm_add_ps (_mm256_castps256_ps128 (v), _mm256_extractf128_ps (v, 1));
    const __m128 pair = _mm_add_ps (half, _mm_movehl_ps (half, half));
    return _mm_cvtss_f32 (_mm_add_ss (pair, _mm_movehdup_ps (pair)));
}

/** The 13/6 odd/even rational for tanh that Eigen uses for floats: tanh (x) ~ x p (x^2) / q (x^2) over x clamped
    to +-clamp, the coefficients from the highest power down. */
namespace tanh_rational
{
constexpr float clamp = 7.99881172180175781f;
constexpr float p[7] { -2.76076847742355e-16f, 2.00018790482477e-13f, -8.60467152213735e-11f, 5.12229709037114e-08f,
                       1.48572235717979e-05f, 6.37261928875436e-04f, 4.89352455891786e-03f };
constexpr float q[4] { 1.19825839466702e-06f, 1.18534705686654e-04f, 2.26843463243900e-03f, 4.89352518554385e-03f };
} // namespace tanh_rational

/** tanh of each lane: within 3e-7 of the exact tanh, exactly +-1 beyond +-8, x itself below 4e-4 in magnitude, NaN for
    NaN. tanh_rational in Horner's form, the arithmetic Eigen uses for eight floats with FMA, so it gives the same
    values as Eigen's vectorised tanh on AVX2. */
inline __m256 tanh (__m256 x)
{
    using namespace tanh_rational;
    // min and max take the input second, so that NaN passes through.
    const __m256 clamped = _mm256_max_ps (_mm256_set1_ps (-clamp), _mm256_min_ps (_mm256_set1_ps (clamp), x));
    const __m256 magnitude = _mm256_andnot_ps (_mm256_set1_ps (-0.0f), x);
    const __m256 tiny = _mm256_cmp_ps (magnitude, _mm256_set1_ps (0.0004f), _CMP_LT_OQ);
    const __m256 x2 = _mm256_mul_ps (clamped, clamped);

    __m256 odd = _mm256_fmadd_ps (x2, _mm256_set1_ps (p[0]), _mm256_set1_ps (p[1]));
    for (int i = 2; i < 7; ++i)
        odd = _mm256_fmadd_ps (x2, odd, _mm256_set1_ps (p[i]));
    __m256 even = _mm256_fmadd_ps (x2, _mm256_set1_ps (q[0]), _mm256_set1_ps (q[1]));
    for (int i = 2; i < 4; ++i)
        even = _mm256_fmadd_ps (x2, even, _mm256_set1_ps (q[i]));

    return _mm256_blendv_ps (_mm256_div_ps (_mm256_mul_ps (clamped, odd), even), clamped, tiny);
}

/** out[i] = function(x[i]) for i < count, eight at a time, the last eight masked; x may be out. */
template <__m256 (*function) (__m256)>
inline void map (const float* x, float* out, int count)
{
    int i = 0;
    for (; i + 8 <= count; i += 8)
        _mm256_storeu_ps (out + i, function (_mm256_loadu_ps (x + i)));
    if (i < count)
    {
        store_first (out + i, function (_mm256_maskload_ps (x + i, lane_mask (count - i))), count - i);
    }
}

} // namespace tone::avx2
