// Builds without AVX2 activation kernels (other architectures, other compilers, the portable test engine).
#include "engine/simd/activation_kernels.h"

namespace tone::kernels
{

ActivationFunction avx2_tanh()
{
    return nullptr;
}

} // namespace tone::kernels
