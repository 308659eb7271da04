#pragma once

#include <cmath>
#include <cstddef>
#include <vector>

namespace signals
{

constexpr double pi = 3.141592653589793;

/** A sine of the given frequency at the given rate, starting at phase 0. */
inline std::vector<double> sine (double frequency, double rate, size_t length, double amplitude = 0.5)
{
    std::vector<double> x (length);
    for (size_t n = 0; n < length; ++n)
        x[n] = amplitude * std::sin (2.0 * pi * frequency * static_cast<double> (n) / rate);
    return x;
}

} // namespace signals
