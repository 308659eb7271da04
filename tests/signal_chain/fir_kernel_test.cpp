/*
 * Checks that the portable and the fastest FIR kernel both give out[i] as the sum of h[k] * x[i +
 * k], against the same sum worked out in double precision. The taps are applied in stored order,
 * so a caller that wants a convolution has to pass them reversed. Tap counts around 16 and frame
 * counts around 32 lie just below, on and just above those sizes.
 */
#include "dsp/FirKernel.h"

#include "support/test_signals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace
{

using signals::uniform_floats;

TEST (FirKernel, EveryKernelMatchesADoublePrecisionSumForAnyTapAndFrameCount)
{
    std::vector<std::pair<const char*, dsp::fir::Kernel>> kernels { { "portable", dsp::fir::portableKernel() },
                                                                    { "fastest", dsp::fir::fastestKernel() } };
    for (int taps : { 1, 15, 16, 17, 300, 8192 })
    {
        const auto h = uniform_floats (static_cast<size_t> (taps), 1);
        for (int frames : { 1, 7, 31, 32, 33, 100, 128 })
        {
            const auto x = uniform_floats (static_cast<size_t> (taps + frames), 2);
            for (const auto& [name, kernel] : kernels)
            {
                // Frames the kernel leaves unwritten keep -1.0 and show up against the expected
                // sum.
                std::vector<double> out (static_cast<size_t> (frames), -1.0);
                kernel (h.data(), taps, x.data(), out.data(), frames);
                for (int i = 0; i < frames; ++i)
                {
                    double expected = 0.0;
                    for (int k = 0; k < taps; ++k)
                        expected += static_cast<double> (h[static_cast<size_t> (k)]) * x[static_cast<size_t> (i + k)];
                    // Single-precision accumulation: rounding grows with the square root of the taps.
                    ASSERT_NEAR (out[static_cast<size_t> (i)], expected, 2e-6 * std::sqrt (taps) * 4.0) << name << " " << taps << " " << frames << " " << i;
                }
            }
        }
    }
}

} // namespace
