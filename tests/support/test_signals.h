#pragma once

// Test signals and block runners shared by every test suite; header-only, so that any test binary
// (the VST3 host included) can use them without linking anything.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <random>
#include <vector>

namespace signals
{

constexpr double pi = 3.141592653589793;

/** A sine of the given frequency at the given rate, starting at phase 0. */
template <typename Sample = double>
std::vector<Sample> sine (double frequency, double rate, size_t length, double amplitude = 0.5)
{
    std::vector<Sample> x (length);
    for (size_t n = 0; n < length; ++n)
        x[n] = static_cast<Sample> (amplitude) * static_cast<Sample> (std::sin (2.0 * pi * frequency * static_cast<double> (n) / rate));
    return x;
}

/** Plucked, decaying harmonic notes with a little noise, like a guitar's direct signal. */
template <typename Sample = float>
std::vector<Sample> guitar_like (double rate, size_t length)
{
    const double notes[] = { 82.41, 110.0, 146.83, 196.0, 246.94, 329.63 };
    std::mt19937 generator (3);
    std::normal_distribution<float> noise (0.0f, 0.002f);
    std::vector<Sample> signal (length);
    const auto note_length = static_cast<size_t> (rate * 0.25);
    for (size_t i = 0; i < signal.size(); ++i)
    {
        const auto note = notes[(i / note_length) % std::size (notes)];
        const auto t = static_cast<double> (i % note_length) / rate;
        double value = 0.0;
        for (int harmonic = 1; harmonic <= 6; ++harmonic)
            value += std::sin (2.0 * pi * note * harmonic * t) / (harmonic * harmonic);
        signal[i] = static_cast<Sample> (static_cast<float> (0.3 * value * std::exp (-t * 6.0)) + noise (generator));
    }
    return signal;
}

/** count values drawn uniformly from [-spread, spread]: random weights or multi-channel signals. */
template <typename Sample = float>
std::vector<Sample> uniform_floats (size_t count, std::uint32_t seed, Sample spread = 1)
{
    std::mt19937 generator (seed);
    std::uniform_real_distribution<Sample> uniform (-spread, spread);
    std::vector<Sample> values (count);
    for (auto& v : values)
        v = uniform (generator);
    return values;
}

/** Samples of several channels, one vector per channel. */
using Channels = std::vector<std::vector<double>>;

/** Uniform noise in [-amplitude, amplitude], frames samples on each of the channels, drawn channel after channel. */
inline Channels noise (int channels, size_t frames, std::uint32_t seed, double amplitude = 0.5)
{
    const auto values = uniform_floats<double> (static_cast<size_t> (channels) * frames, seed, amplitude);
    Channels result (static_cast<size_t> (channels));
    for (size_t c = 0; c < result.size(); ++c)
        result[c].assign (values.begin() + static_cast<std::ptrdiff_t> (c * frames), values.begin() + static_cast<std::ptrdiff_t> ((c + 1) * frames));
    return result;
}

/** A slow sine under uniform noise, |x| below 0.7: a busy, reproducible input for models. */
inline std::vector<double> noisy_sine (size_t length, std::uint32_t seed)
{
    std::mt19937 generator (seed);
    std::uniform_real_distribution<double> noise (-0.3, 0.3);
    std::vector<double> s (length);
    for (size_t t = 0; t < length; ++t)
        s[t] = 0.4 * std::sin (0.013 * static_cast<double> (t)) + noise (generator);
    return s;
}

/** The root mean square of a signal. */
inline double rms (const std::vector<double>& signal)
{
    double sum = 0.0;
    for (double x : signal)
        sum += x * x;
    return std::sqrt (sum / static_cast<double> (signal.size()));
}

/** Calls block (start, n) over length samples in blocks of the given sizes, cycling through them;
    the last block is cut short at the end. */
template <typename Block>
void for_each_block (size_t length, const std::vector<int>& sizes, Block&& block)
{
    size_t start = 0;
    for (size_t b = 0; start < length; ++b)
    {
        const auto n = std::min (static_cast<size_t> (sizes[b % sizes.size()]), length - start);
        block (start, static_cast<int> (n));
        start += n;
    }
}

} // namespace signals
