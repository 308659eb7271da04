#pragma once

/** Single-precision multiply-adds per second one core sustains with independent FMA chains
    (AVX2 when the CPU has it, else SSE multiply-adds). */
double measure_fma_peak();
