// Builds without an AVX2 product kernel (other architectures, other compilers, the portable test engine).
#include "engine/simd/product_kernels.h"

namespace tone::kernels
{

ProductFunction avx2_product()
{
    return nullptr;
}

} // namespace tone::kernels
