#include "FirKernel.h"

#include <Eigen/Core>

#if defined(_MSC_VER) && defined(_M_X64)
 #include <intrin.h>
#endif

namespace dsp::fir
{
namespace
{

void dotProducts (const float* taps, int numTaps, const float* history, double* out, int numFrames)
{
    const Eigen::Map<const Eigen::VectorXf> reversedTaps (taps, numTaps);
    for (int i = 0; i < numFrames; ++i)
        out[i] = static_cast<double> (reversedTaps.dot (Eigen::Map<const Eigen::VectorXf> (history + i, numTaps)));
}

bool cpuHasAvx2AndFma()
{
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
    __builtin_cpu_init();
    return __builtin_cpu_supports ("avx2") && __builtin_cpu_supports ("fma");
#elif defined(_MSC_VER) && defined(_M_X64)
    int info[4];
    __cpuid (info, 0);
    if (info[0] < 7)
        return false;
    __cpuid (info, 1);
    const bool fma = (info[2] & (1 << 12)) != 0, osSavesYmm = (info[2] & (1 << 27)) != 0, avx = (info[2] & (1 << 28)) != 0;
    if (! (fma && osSavesYmm && avx) || (_xgetbv (0) & 6) != 6)
        return false;
    __cpuidex (info, 7, 0);
    return (info[1] & (1 << 5)) != 0;
#else
    return false;
#endif
}

} // namespace

Kernel portableKernel()
{
    return dotProducts;
}

Kernel fastestKernel()
{
    // The AVX2 kernel's own file is compiled for AVX2: call nothing in it before the CPU check.
    static const bool fast = cpuHasAvx2AndFma();
    if (fast)
        if (auto kernel = avx2Kernel(); kernel != nullptr)
            return kernel;
    return portableKernel();
}

} // namespace dsp::fir
