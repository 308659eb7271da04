/*
 * Fills the interpolation table once, inside the first call of instance, and hands it out
 * read-only.
 */
#include "LanczosKernelTable.h"

#include <cmath>

namespace dsp
{

LanczosKernelTable::LanczosKernelTable() : kernel (phases + 1), delta (phases + 1)
{
    for (int r = 0; r <= phases; ++r)
        for (int i = 0; i < taps; ++i)
            kernel[static_cast<size_t> (r)][static_cast<size_t> (i)] = lanczos (i - order + static_cast<double> (r) / phases);

    for (int r = 0; r < phases; ++r)
        for (int i = 0; i < taps; ++i)
            delta[static_cast<size_t> (r)][static_cast<size_t> (i)] = kernel[static_cast<size_t> (r + 1)][static_cast<size_t> (i)]
                                                                      - kernel[static_cast<size_t> (r)][static_cast<size_t> (i)];
    // A read position exactly on a sample uses row 8192, so that row needs an entry although no
    // row follows it to take a difference with.
    delta[phases] = delta[0];
}

const LanczosKernelTable& LanczosKernelTable::instance()
{
    static const LanczosKernelTable table;
    return table;
}

double LanczosKernelTable::lanczos (double x) noexcept
{
    constexpr double pi = 3.141592653589793;
    constexpr double piSquared = 9.869604401089358;
    // The formula below is 0 / 0 at x = 0, where its limit is 1.
    if (std::abs (x) < 1e-7)
        return 1.0;
    return std::sin (pi * x / order) * (std::sin (pi * x) * order) / ((x * piSquared) * x);
}

} // namespace dsp
