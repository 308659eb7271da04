#include "FirKernel.h"

#include "engine/simd/cpu_features.h"

#include <Eigen/Core>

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

} // namespace

Kernel portableKernel()
{
    return dotProducts;
}

Kernel fastestKernel()
{
    // The AVX2 kernel's own file is compiled for AVX2: call nothing in it before the CPU check.
    static const bool fast = tone::cpu_has_avx2_fma();
    if (fast)
        if (auto kernel = avx2Kernel(); kernel != nullptr)
            return kernel;
    return portableKernel();
}

} // namespace dsp::fir
