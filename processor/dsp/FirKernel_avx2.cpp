// Compiled with AVX2 and FMA enabled. Only called after a run-time CPU check, so this file
// must not include headers with inline functions that baseline files also instantiate.
#include "FirKernel.h"

#include "engine/simd/avx2_common.h"

namespace dsp::fir
{
namespace
{

// 32 outputs at once: each tap is loaded once and used for all of them.
inline void thirtyTwoOutputs (const float* taps, int numTaps, const float* history, double* out)
{
    __m256 a0 = _mm256_setzero_ps(), a1 = a0, a2 = a0, a3 = a0;
    for (int k = 0; k < numTaps; ++k)
    {
        const __m256 tap = _mm256_broadcast_ss (taps + k);
        const float* x = history + k;
        a0 = _mm256_fmadd_ps (tap, _mm256_loadu_ps (x), a0);
        a1 = _mm256_fmadd_ps (tap, _mm256_loadu_ps (x + 8), a1);
        a2 = _mm256_fmadd_ps (tap, _mm256_loadu_ps (x + 16), a2);
        a3 = _mm256_fmadd_ps (tap, _mm256_loadu_ps (x + 24), a3);
    }
    const __m256 sums[] = { a0, a1, a2, a3 };
    for (int group = 0; group < 4; ++group)
    {
        _mm256_storeu_pd (out + 8 * group, _mm256_cvtps_pd (_mm256_castps256_ps128 (sums[group])));
        _mm256_storeu_pd (out + 8 * group + 4, _mm256_cvtps_pd (_mm256_extractf128_ps (sums[group], 1)));
    }
}

// One output as a dot product over the taps, for the outputs left over at the end of a block.
inline double oneOutput (const float* taps, int numTaps, const float* history)
{
    __m256 a0 = _mm256_setzero_ps(), a1 = a0;
    int k = 0;
    for (; k + 16 <= numTaps; k += 16)
    {
        a0 = _mm256_fmadd_ps (_mm256_loadu_ps (taps + k), _mm256_loadu_ps (history + k), a0);
        a1 = _mm256_fmadd_ps (_mm256_loadu_ps (taps + k + 8), _mm256_loadu_ps (history + k + 8), a1);
    }
    float sum = tone::avx2::horizontal_sum (_mm256_add_ps (a0, a1));
    for (; k < numTaps; ++k)
        sum += taps[k] * history[k];
    return static_cast<double> (sum);
}

void correlate (const float* taps, int numTaps, const float* history, double* out, int numFrames)
{
    int i = 0;
    for (; i + 32 <= numFrames; i += 32)
        thirtyTwoOutputs (taps, numTaps, history + i, out + i);
    for (; i < numFrames; ++i)
        out[i] = oneOutput (taps, numTaps, history + i);
}

} // namespace

Kernel avx2Kernel()
{
    return correlate;
}

} // namespace dsp::fir
