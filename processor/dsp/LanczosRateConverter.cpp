/*
 * Converts a stream between two whole-numbered rates with integer phase counters, so no rounding
 * error builds up over time. Each pushed sample goes into both halves of the ring and advances
 * phaseIn, and each popped sample advances phaseOut. Their difference divided by phaseUnit is how
 * far the read position trails the write position, in input samples. Both counters grow as samples
 * pass, so renormalizePhases has to run regularly or the ints overflow.
 */
#include "LanczosRateConverter.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <iostream>
#include <numeric>
#include <stdexcept>

namespace dsp
{

LanczosRateConverter::LanczosRateConverter (float inputRate, float outputRate)
    : ring (2 * ringSize, 0.0), table (LanczosKernelTable::instance())
{
    const int in = wholeRate (inputRate);
    const int out = wholeRate (outputRate);
    // 44100 to 48000 Hz has the common divisor 300, so an input adds 160 to phaseIn, an output
    // adds 147 to phaseOut, and 160 stands for one input sample.
    const int common = std::gcd (in, out);
    phaseInIncrement = phaseUnit = out / common;
    phaseOutIncrement = in / common;
}

int LanczosRateConverter::wholeRate (float rate)
{
    if (! std::isfinite (rate) || rate < 1.0f || rate >= static_cast<float> (INT_MAX))
        throw std::invalid_argument ("LanczosRateConverter: sample rates must be finite and at least 1 Hz");

    const int whole = static_cast<int> (rate);
    if (static_cast<float> (whole) != rate)
        std::cerr << "Expected long-like sample rate; got " << static_cast<double> (rate) << " instead! Truncating..." << std::endl;
    return whole;
}

void LanczosRateConverter::push (double** inputs, size_t numFrames)
{
    const double* in = inputs[0];
    for (size_t i = 0; i < numFrames; ++i)
    {
        ring[static_cast<size_t> (writeIndex)] = in[i];
        ring[static_cast<size_t> (writeIndex + ringSize)] = in[i];
        phaseIn += phaseInIncrement;
        writeIndex = (writeIndex + 1) & ringMask;
    }
}

size_t LanczosRateConverter::pop (double** outputs, size_t maxFrames)
{
    double* out = outputs[0];
    size_t produced = 0;
    while (produced < maxFrames)
    {
        const int distance = phaseIn - phaseOut;
        if (distance <= (order + 1) * phaseUnit)
            break;

        const double position = writeIndex - static_cast<double> (distance) / phaseUnit;
        const double base = std::floor (position);
        int index = static_cast<int> (base) & ringMask;
        // interpolate reads from index - 12 to index + 11, so a low index moves to the second copy
        // instead of reading before the buffer.
        if (index <= order)
            index += ringSize;

        out[produced++] = interpolate (index, position - base);
        phaseOut += phaseOutIncrement;
    }
    return produced;
}

double LanczosRateConverter::interpolate (int index, double fraction) const noexcept
{
    const double scaled = (1.0 - fraction) * phases;
    // A fraction of 0 gives row 8192 with t = 0, which is why the table has one row more than it
    // has phases.
    const int row = static_cast<int> (scaled);
    const double t = scaled - row;
    const auto& k = table.kernel[static_cast<size_t> (row)];
    const auto& d = table.delta[static_cast<size_t> (row)];
    const double* x = ring.data() + index;

    double sum = 0.0;
    for (int j = 0; j < order; ++j)
        sum += (t * d[static_cast<size_t> (order + j)] + k[static_cast<size_t> (order + j)]) * x[j]
               + (t * d[static_cast<size_t> (j)] + k[static_cast<size_t> (j)]) * x[j - order];
    return sum;
}

size_t LanczosRateConverter::samplesRequiredFor (size_t numOutputs) const
{
    // Fresh at 44100 to 48000 Hz with numOutputs 1, ahead is -147 and the sum 14.92, cut to 14; 14
    // inputs then give 2 outputs, 13 give none.
    const int ahead = phaseIn - static_cast<int> (numOutputs) * phaseOutIncrement - phaseOut;
    const double beyond = static_cast<double> (ahead) / phaseUnit;
    return static_cast<size_t> (std::max (0.0, (order + 1 - beyond) + 1));
}

void LanczosRateConverter::renormalizePhases() noexcept
{
    phaseIn -= phaseOut;
    phaseOut = 0;
}

void LanczosRateConverter::clear() noexcept
{
    std::fill (ring.begin(), ring.end(), 0.0);
}

void LanczosRateConverter::reset() noexcept
{
    clear();
    writeIndex = 0;
    phaseIn = 0;
    phaseOut = 0;
}

double LanczosRateConverter::inputSamplesPerOutput() const noexcept
{
    return static_cast<double> (phaseOutIncrement) / phaseUnit;
}

} // namespace dsp
