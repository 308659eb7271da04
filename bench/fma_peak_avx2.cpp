// Compiled with AVX2 and FMA; called only after a CPU check.
#include <immintrin.h>

/** Runs iterations x 10 independent 8-lane FMAs; returns a value so nothing is optimised away. */
float fma_chains_avx2 (long iterations)
{
    __m256 acc[10];
    for (int i = 0; i < 10; ++i)
        acc[i] = _mm256_set1_ps (static_cast<float> (i) * 1e-3f);
    const __m256 a = _mm256_set1_ps (0.999999f), b = _mm256_set1_ps (1e-7f);
    for (long n = 0; n < iterations; ++n)
        for (int i = 0; i < 10; ++i)
            acc[i] = _mm256_fmadd_ps (acc[i], a, b);
    __m256 sum = acc[0];
    for (int i = 1; i < 10; ++i)
        sum = _mm256_add_ps (sum, acc[i]);
    float lanes[8];
    _mm256_storeu_ps (lanes, sum);
    return lanes[0];
}
