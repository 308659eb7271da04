// Compiled with AVX2 and FMA enabled. Only called after a run-time CPU check. It uses Eigen's packet
// functions for eight-float packets alone, which no file compiled for the baseline instruction set
// can instantiate, so none of its inline code can stand in for the baseline's at link time.
#include "engine/simd/activation_kernels.h"

#include <Eigen/Core>

#include <immintrin.h>

namespace tone::kernels
{
namespace
{

void tanh8 (float* data, int count)
{
    int i = 0;
    for (; i + 8 <= count; i += 8)
        _mm256_storeu_ps (data + i, Eigen::internal::ptanh<Eigen::internal::Packet8f> (_mm256_loadu_ps (data + i)));
    if (i < count)
    {
        const __m256i mask = _mm256_cmpgt_epi32 (_mm256_set1_epi32 (count - i), _mm256_setr_epi32 (0, 1, 2, 3, 4, 5, 6, 7));
        _mm256_maskstore_ps (data + i, mask, Eigen::internal::ptanh<Eigen::internal::Packet8f> (_mm256_maskload_ps (data + i, mask)));
    }
}

} // namespace

ActivationFunction avx2_tanh()
{
    return tanh8;
}

} // namespace tone::kernels
