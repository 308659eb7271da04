/*
 * Computes a gain for each row of a signal, and optionally an offset, from the condition through
 * one pointwise convolution. process copies the input into the object's own output and modulates
 * that copy, while process_in_place does the arithmetic on the block it is handed.
 * set_max_buffer_size has to come first, with at least as many frames as a later call uses.
 */
#include "film.h"

#include <algorithm>
#include <climits>
#include <stdexcept>
#include <string>

namespace tone::wavenet
{

namespace
{

/** Rows of the modulation: a scale per channel, and a shift per channel too; refused before the product could overflow. */
int modulation_rows (int input_dim, bool shift)
{
    // Multiplied in 64 bits: an input_dim of 1500000000 with a shift gives 3000000000 rows, above
    // INT_MAX, and is refused.
    const long long rows = (shift ? 2LL : 1LL) * input_dim;
    if (rows > INT_MAX)
        throw std::invalid_argument ("FiLM: input_dim (" + std::to_string (input_dim) + ") is too large for a scale and a shift");
    return static_cast<int> (rows);
}

} // namespace

FiLM::FiLM (int condition_size, int input_dim, const FiLMParams& params)
    : conv (condition_size, modulation_rows (input_dim, params.shift), true, params.groups), shift (params.shift)
{
}

void FiLM::set_max_buffer_size (int max_buffer_size)
{
    conv.set_max_buffer_size (max_buffer_size);
    output.resize (get_input_dim(), std::max (max_buffer_size, 0));
}

void FiLM::process (const ConstMatrixView& input, const ConstMatrixView& condition, int num_frames)
{
    output.leftCols (num_frames) = input.leftCols (num_frames);
    process_in_place (output, condition, num_frames);
}

void FiLM::process_in_place (Eigen::Ref<Eigen::MatrixXf> target, const ConstMatrixView& condition, int num_frames)
{
    conv.process (condition, num_frames);
    const int d = get_input_dim();
    const auto& modulation = conv.get_output();
    // The scales fill the first d rows and the shifts the next d: for d = 3, rows 0 to 2 scale and
    // rows 3 to 5 shift.
    const auto scale = modulation.topRows (d).leftCols (num_frames).array();
    auto values = target.leftCols (num_frames).array();
    if (shift)
        values = values * scale + modulation.middleRows (d, d).leftCols (num_frames).array();
    else
        values = values * scale;
}

std::unique_ptr<FiLM> make_film (int condition_size, int input_dim, const FiLMParams& params)
{
    return params.active ? std::make_unique<FiLM> (condition_size, input_dim, params) : nullptr;
}

} // namespace tone::wavenet
