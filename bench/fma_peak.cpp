/*
 * Times long runs of independent multiply-add chains and turns the fastest of three attempts into
 * multiply-adds per second. The first fma_peak call pays for that measurement and later calls
 * return the stored figure, so one run compares its models with one value.
 */
#include "fma_peak.h"

#include "engine/simd/cpu_features.h"

#include <chrono>

#if TQ_FMA_PEAK_AVX2
float fma_chains_avx2 (long iterations);
#endif

namespace
{

float multiply_add_chains_portable (long iterations)
{
    float acc[40];
    for (int i = 0; i < 40; ++i)
        acc[i] = static_cast<float> (i) * 1e-3f;
    for (long n = 0; n < iterations; ++n)
        for (int i = 0; i < 40; ++i)
            acc[i] = acc[i] * 0.999999f + 1e-7f;
    float sum = 0;
    for (float a : acc)
        sum += a;
    return sum;
}

} // namespace

double measure_fma_peak()
{
#if TQ_FMA_PEAK_AVX2
    const bool avx2 = tone::cpu_has_avx2_fma();
#else
    constexpr bool avx2 = false; // built without the AVX2 half
#endif
    const long iterations = 50'000'000;
    // Multiply-adds in one pass of the chain loop: 10 vectors of 8 lanes give 80, and 40 scalar
    // chains give 40.
    const double per_iteration = avx2 ? 80.0 : 40.0;

    // Each returned sum goes through a volatile, so the compiler must keep the timed work.
    volatile float sink = 0;
    double best = 0;
    for (int attempt = 0; attempt < 3; ++attempt)
    {
        const auto start = std::chrono::steady_clock::now();
#if TQ_FMA_PEAK_AVX2
        sink = sink + (avx2 ? fma_chains_avx2 (iterations) : multiply_add_chains_portable (iterations));
#else
        sink = sink + multiply_add_chains_portable (iterations);
#endif
        const double seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
        if (seconds > 0 && per_iteration * static_cast<double> (iterations) / seconds > best)
            best = per_iteration * static_cast<double> (iterations) / seconds;
    }
    return best;
}

double fma_peak()
{
    static const double peak = measure_fma_peak();
    return peak;
}
