#pragma once

#include <array>
#include <vector>

namespace dsp
{

/** The Lanczos kernel of order 12 (24 taps) tabulated at 8192 fractional offsets, with the
    differences between neighbouring rows for linear interpolation. One table serves every
    converter of the process; it is built on first use. */
class LanczosKernelTable
{
public:
    static constexpr int order = 12;
    static constexpr int taps = 2 * order;
    static constexpr int phases = 8192;

    using Row = std::array<double, taps>;

    /** The process-wide table; the first call builds it, also when several threads ask at once. */
    static const LanczosKernelTable& instance();

    /** The windowed sinc of order 12 at x; 1 near 0. */
    static double lanczos (double x) noexcept;

    /** Row r (0 to 8192) holds the kernel at the fractional offset r / 8192. */
    std::vector<Row> kernel;

    /** Row r holds kernel[r + 1] - kernel[r]; the last row is a copy of row 0 and is only weighted by 0. */
    std::vector<Row> delta;

private:
    LanczosKernelTable();
};

} // namespace dsp
