// Builds without an AVX2 kernel (other architectures, other compilers).
#include "a2_kernels.h"

namespace tone::wavenet::a2_fast::kernels
{

LayerFunction avx2_layer8()
{
    return nullptr;
}

} // namespace tone::wavenet::a2_fast::kernels
