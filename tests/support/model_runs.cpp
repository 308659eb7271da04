/*
 * Makes a seeded test signal, runs it through a one-channel model in blocks whose sizes cycle
 * through a pattern, and measures the level of a result.
 */
#include "model_runs.h"

#include <algorithm>
#include <cmath>
#include <random>

namespace fixtures
{

std::vector<double> test_signal (std::size_t n, std::uint32_t seed)
{
    std::mt19937 generator (seed);
    std::uniform_real_distribution<double> noise (-0.3, 0.3);
    std::vector<double> s (n);
    for (std::size_t t = 0; t < n; ++t)
        s[t] = 0.4 * std::sin (0.013 * static_cast<double> (t)) + noise (generator);
    return s;
}

std::vector<double> run_blocks (tone::DSP& model, const std::vector<double>& signal, const std::vector<int>& pattern)
{
    std::vector<double> out (signal.size());
    std::size_t start = 0;
    for (std::size_t b = 0; start < signal.size(); ++b)
    {
        // Sizes must be positive, or start stops advancing. Ten samples with pattern {4, 3} run as
        // 4, 3 and 3, the last cut from 4.
        const int n = static_cast<int> (std::min<std::size_t> (static_cast<std::size_t> (pattern[b % pattern.size()]), signal.size() - start));
        double* in[] = { const_cast<double*> (signal.data() + start) };
        double* o[] = { out.data() + start };
        model.process (in, o, n);
        start += static_cast<std::size_t> (n);
    }
    return out;
}

double rms (const std::vector<double>& values)
{
    double sum = 0;
    for (double x : values)
        sum += x * x;
    // Needs at least one value; an empty vector gives 0/0, a NaN.
    return std::sqrt (sum / static_cast<double> (values.size()));
}

} // namespace fixtures
