// Builds without AVX2 kernels (other architectures, other compilers).
#include "lstm_kernels.h"

namespace tone::lstm::kernels
{

const Functions* avx2_functions()
{
    return nullptr;
}

} // namespace tone::lstm::kernels
