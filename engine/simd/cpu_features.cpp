/*
 * Asks the processor through compiler builtins or CPUID, and answers false on other platforms.
 */
#include "engine/simd/cpu_features.h"

#if defined(_MSC_VER) && defined(_M_X64)
 #include <intrin.h>
#endif

namespace tone
{

bool cpu_has_avx2_fma()
{
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
    __builtin_cpu_init();
    return __builtin_cpu_supports ("avx2") && __builtin_cpu_supports ("fma");
#elif defined(_MSC_VER) && defined(_M_X64)
    int info[4];
    __cpuid (info, 0);
    if (info[0] < 7)
        return false;
    __cpuid (info, 1);
    const bool fma = (info[2] & (1 << 12)) != 0, os_saves_ymm = (info[2] & (1 << 27)) != 0, avx = (info[2] & (1 << 28)) != 0;
    // Bits 1 and 2 of XCR0 show that the system saves XMM and YMM registers; os_saves_ymm is
    // tested first because xgetbv faults without it.
    if (! (fma && os_saves_ymm && avx) || (_xgetbv (0) & 6) != 6)
        return false;
    __cpuidex (info, 7, 0);
    return (info[1] & (1 << 5)) != 0;
#else
    return false;
#endif
}

} // namespace tone
