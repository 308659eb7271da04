#pragma once

// Plain-data interface of the direct-form FIR kernels. It includes nothing, so the kernel
// compiled with wider instructions shares no inline code with the rest of the program.

namespace dsp::fir
{

/** Writes out[i] = sum over k < numTaps of taps[k] * history[i + k] for i < numFrames: a
    direct-form FIR with its taps in reverse order, accumulated in single precision. */
using Kernel = void (*) (const float* taps, int numTaps, const float* history, double* out, int numFrames);

/** One dot product per output (Eigen's vectorised dot product); runs everywhere. */
Kernel portableKernel();

/** The kernel for CPUs with AVX2 and FMA; null when this build has none. Call it only where
    fastestKernel chose it. */
Kernel avx2Kernel();

/** The AVX2 kernel where this build has it and the CPU can run it, else the portable one. */
Kernel fastestKernel();

} // namespace dsp::fir
