// Compiled with AVX2 and FMA enabled. Only called after a run-time CPU check, so this file
// must not include headers with inline functions that baseline files also instantiate.
#include "engine/simd/activation_kernels.h"

#include "engine/simd/avx2_common.h"

namespace tone::kernels
{
namespace
{

void tanh8 (float* data, int count)
{
    avx2::map<avx2::tanh> (data, data, count);
}

} // namespace

ActivationFunction avx2_tanh()
{
    return tanh8;
}

} // namespace tone::kernels
