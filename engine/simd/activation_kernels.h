#pragma once

// Plain-data interface of the activation kernels compiled with wider instruction sets.

namespace tone::kernels
{

using ActivationFunction = void (*) (float* data, int count);

/** tanh in place for CPUs with AVX2 and FMA (the vectorised approximation Eigen uses, eight values at a time);
    null when this build has none. */
ActivationFunction avx2_tanh();

} // namespace tone::kernels
