#pragma once

namespace tone
{

/** Whether this CPU and operating system can run AVX2 and FMA instructions. */
bool cpu_has_avx2_fma();

} // namespace tone
