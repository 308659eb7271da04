/*
 * Supplies the portable FIR kernel and picks between it and the AVX2 one at run time.
 */
#include "FirKernel.h"

#include "engine/simd/kernel_dispatch.h"

#include <Eigen/Core>

namespace dsp::fir
{
namespace
{

void dotProducts (const float* taps, int numTaps, const float* history, double* out, int numFrames)
{
    const Eigen::Map<const Eigen::VectorXf> reversedTaps (taps, numTaps);
    // The window slides one sample per output, so history needs numFrames + numTaps - 1 samples: 3
    // frames with 4 taps read 6.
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
    return tone::fastest_kernel<avx2Kernel> (dotProducts);
}

} // namespace dsp::fir
