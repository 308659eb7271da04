// Builds without an AVX2 kernel (other architectures, other compilers).
#include "FirKernel.h"

namespace dsp::fir
{

Kernel avx2Kernel()
{
    return nullptr;
}

} // namespace dsp::fir
