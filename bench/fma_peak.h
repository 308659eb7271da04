#pragma once

/** Single-precision multiply-adds per second one core sustains with independent FMA chains
    (AVX2 when the CPU has it, else SSE multiply-adds). */
double measure_fma_peak();

/** measure_fma_peak, measured on the first call and remembered for the rest of the run. */
double fma_peak();
