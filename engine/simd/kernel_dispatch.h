#pragma once

#include "engine/simd/cpu_features.h"

namespace tone
{

/** The kernel (a function pointer, or a pointer to a table of them) that `avx2` returns when this CPU runs
    AVX2 and FMA, else `portable`; also `portable` when `avx2` returns null, as it does in builds without
    AVX2 kernels. The CPU is checked once, on the first call.

    `avx2` is the accessor of a *_kernels.h interface. Its file is compiled for AVX2, so it is called only
    after the CPU check, and only plain data crosses the interface. */
template <auto avx2>
auto fastest_kernel (decltype (avx2()) portable = nullptr) -> decltype (avx2())
{
    static const auto fast = cpu_has_avx2_fma() ? avx2() : nullptr;
    return fast != nullptr ? fast : portable;
}

} // namespace tone
