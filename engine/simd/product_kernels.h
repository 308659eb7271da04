#pragma once

// Plain-data interface of the matrix-product kernels. It includes nothing, so the kernels compiled with
// wider instruction sets share no inline code with the rest of the engine.

namespace tone::kernels
{

/** y = (y when accumulate, else 0) + bias + the sum over taps k of W[k] x X[k], all column-major:
    W[k] is rows x inner with column stride rows, X[k] inner x columns with column stride input_stride,
    y rows x columns with column stride output_stride, bias rows values or null. */
struct ProductArgs
{
    int rows;
    int inner;
    int columns;
    int taps;
    const float* const* weights;
    const float* const* inputs;
    long input_stride;
    float* output;
    long output_stride;
    bool accumulate;
    const float* bias;
};

using ProductFunction = void (*) (const ProductArgs& args);

/** The kernel for CPUs with AVX2 and FMA; null when this build has none. */
ProductFunction avx2_product();

} // namespace tone::kernels
