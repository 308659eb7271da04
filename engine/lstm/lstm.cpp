#include "lstm.h"

#include "lstm_kernels.h"

#include "engine/simd/kernel_dispatch.h"
#include "engine/loader/json_read.h"
#include "engine/loader/model_limits.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

namespace tone::lstm
{
namespace
{

/** The fixed cost of one LSTM cell a frame beyond its padded products: a cell of hidden 1 or 2 takes about as long
    as 900 multiply-adds of the dense model (bench/model_cost_bench.cpp), of which its products count about 420. Its
    bytes are the allocator's overhead of the cell's seven allocations (54 measured per layer of hidden 1, the shape
    of the most allocations per byte). */
constexpr StepCost cell_step { 640, 64 };

using Array = Eigen::Map<Eigen::ArrayXf>;
using ConstArray = Eigen::Map<const Eigen::ArrayXf>;

/** The vector kernels of this CPU; null when only the portable code runs. */
const kernels::Functions* fast_kernels()
{
    return fastest_kernel<kernels::avx2_functions>();
}

/** Reads rows x cols values stored row by row into a column-major matrix of padded_rows rows (the rest zero). */
Eigen::MatrixXf read_rows (int rows, int cols, const float*& weights, int padded_rows)
{
    // The weights come row by row but Eigen stores columns, so they are placed one at a time. The
    // cursor moves by rows x cols only; padding rows take nothing from the list.
    Eigen::MatrixXf matrix = Eigen::MatrixXf::Zero (padded_rows, cols);
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c)
            matrix (r, c) = *weights++;
    return matrix;
}

Eigen::MatrixXf read_rows (int rows, int cols, const float*& weights)
{
    return read_rows (rows, cols, weights, rows);
}

Eigen::VectorXf read_vector (int size, const float*& weights, int padded_size)
{
    Eigen::VectorXf vector = Eigen::VectorXf::Zero (padded_size);
    vector.head (size) = Eigen::Map<const Eigen::VectorXf> (weights, size);
    // Moves by size, not padded_size: the padding has no counterpart in the weight list.
    weights += size;
    return vector;
}

Eigen::VectorXf read_vector (int size, const float*& weights)
{
    return read_vector (size, weights, size);
}

/** A sample as the model's input: a non-finite one counts as silence, since the states would keep it for
    ever, and a finite one beyond float range is held at the range's end instead of overflowing. */
float input_sample (double sample)
{
    if (! std::isfinite (sample))
        return 0.0f;
    constexpr double largest = std::numeric_limits<float>::max();
    return static_cast<float> (std::clamp (sample, -largest, largest));
}

/** The gate rows rounded up to whole 8-float vectors. */
int padded_gate_rows (int hidden_size)
{
    // Integer division rounds down, so adding 7 first rounds up: hidden_size 3 has 12 rows and
    // gets 16, while 16 has 64 and stays at 64.
    return (4 * hidden_size + 7) / 8 * 8;
}

/** The hidden size rounded up to whole groups of the vector kernels. */
int padded_hidden_size (int hidden_size)
{
    return (hidden_size + kernels::units_per_group - 1) / kernels::units_per_group * kernels::units_per_group;
}

/** The frames LSTM::process converts and hands to the vector kernels at a time. */
constexpr int chunk_frames = 64;

} // namespace

void sigmoid (const float* x, float* out, int n)
{
    if (const auto* fast = fast_kernels())
        fast->sigmoid (x, out, n);
    else
        Array (out, n) = ((-ConstArray (x, n)).exp() + 1.0f).inverse();
}

void tanh (const float* x, float* out, int n)
{
    if (const auto* fast = fast_kernels())
        fast->tanh (x, out, n);
    else
        Array (out, n) = ConstArray (x, n).tanh();
}

//==============================================================================
long long LSTMConfig::weight_count() const
{
    // In double first: absurd sizes must not overflow on their way to a mismatch.
    const auto per_layer = [this] (double inputs) { return 4.0 * hidden_size * (inputs + hidden_size) + 6.0 * hidden_size; };
    // With one layer, input_size 1, hidden_size 3 and one output, the layer takes 4 * 3 * (1 + 3)
    // + 6 * 3 = 66 weights and the head 1 * (3 + 1) = 4, 70 in all. The head is counted even with
    // no layers.
    const double head = static_cast<double> (out_channels) * (hidden_size + 1.0);
    const double total = num_layers == 0 ? head : per_layer (input_size) + (num_layers - 1.0) * per_layer (hidden_size) + head;
    // The limit lies just under 2^53, up to which a double holds whole numbers exactly. Larger
    // totals become LLONG_MAX, which no real weight list matches.
    return total < 9.0e15 ? static_cast<long long> (total) : LLONG_MAX;
}

ModelCost LSTMConfig::cost() const
{
    using kernels::units_per_group;
    ModelCost cost;
    const long long hidden = hidden_size;
    const long long gate_rows = (4 * hidden + 7) / 8 * 8;
    const long long groups = (hidden + units_per_group - 1) / units_per_group;
    const long long padded_hidden = groups * units_per_group;
    constexpr auto lane_bytes = static_cast<long long> (sizeof (Lanes));
    for (int layer = 0; layer < num_layers; ++layer)
    {
        const long long inputs = layer == 0 ? input_size : hidden;
        const long long state = ModelCost::sum (inputs, hidden);
        cost.add_step (cell_step);
        cost.add_bytes (static_cast<long long> (sizeof (LSTMCell) + sizeof (kernels::Layer)));
        // The portable layout: padded gate weights, bias and values, the states and the activated gates.
        cost.add_floats (gate_rows, state);
        cost.add_floats (ModelCost::sum (ModelCost::product (3, gate_rows), ModelCost::sum (state, ModelCost::product (5, hidden))));
        // The kernels' layout: per group of units its four gates' columns, bias, h, next h and cell state.
        const long long columns = ModelCost::sum (inputs, padded_hidden);
        cost.add_bytes (ModelCost::product (ModelCost::product (groups, ModelCost::sum (ModelCost::product (4, columns), 7)), lane_bytes));
        // The kernels run whole groups: four padded gates over the padded columns, then the gate functions.
        cost.add_multiply_adds (ModelCost::product (ModelCost::product (4, padded_hidden), columns));
        cost.add_multiply_adds (ModelCost::product (8, padded_hidden));
    }
    // The head in both layouts, and its padded product.
    cost.add_floats (out_channels, ModelCost::sum (hidden, 1));
    cost.add_bytes (ModelCost::product (ModelCost::product (out_channels, groups), lane_bytes));
    cost.add_multiply_adds (ModelCost::product (out_channels, padded_hidden));
    // Each channel's frame values and chunks, and its conversion each frame.
    cost.add_floats (ModelCost::sum (in_channels, out_channels), chunk_frames + 1);
    cost.add_multiply_adds (ModelCost::sum (in_channels, out_channels));
    // The loader's weight list, alive while the model is built.
    cost.add_floats (weight_count());
    cost.add_prewarm_blocks (in_channels, out_channels);
    return cost;
}

std::unique_ptr<DSP> LSTMConfig::create (std::vector<float> weights, double expected_sample_rate)
{
    const long long expected = weight_count();
    if (static_cast<long long> (weights.size()) != expected)
        throw std::runtime_error ("LSTM: expected " + std::to_string (expected) + " weights, got " + std::to_string (weights.size()));
    charge_model_cost (cost(), "LSTM");
    return std::make_unique<LSTM> (*this, weights, expected_sample_rate);
}

std::unique_ptr<ModelConfig> make_lstm_config (const json& config, double expected_sample_rate)
{
    (void) expected_sample_rate;

    auto result = std::make_unique<LSTMConfig>();
    result->num_layers = read_int (config.at ("num_layers"));
    result->input_size = read_int (config.at ("input_size"));
    result->hidden_size = read_int (config.at ("hidden_size"));
    result->in_channels = read_int (config, "in_channels", 1);
    result->out_channels = read_int (config, "out_channels", 1);

    if (result->num_layers < 0)
        throw std::runtime_error ("LSTM: num_layers must not be negative (got " + std::to_string (result->num_layers) + ")");
    if (result->hidden_size < 1)
        throw std::runtime_error ("LSTM: hidden_size must be at least 1 (got " + std::to_string (result->hidden_size) + ")");
    if (result->input_size < 0)
        throw std::runtime_error ("LSTM: input_size must not be negative (got " + std::to_string (result->input_size) + ")");
    // Each frame's input channels are the first layer's inputs (or, with no layers, the outputs).
    if (result->in_channels != result->input_size)
        throw std::runtime_error ("LSTM: in_channels (" + std::to_string (result->in_channels) + ") must equal input_size ("
                                  + std::to_string (result->input_size) + ")");
    check_channel_count (result->in_channels, "LSTM", "in_channels");
    check_channel_count (result->out_channels, "LSTM", "out_channels");
    return result;
}

//==============================================================================
LSTMCell::LSTMCell (int input_size_, int hidden_size_, const float*& weights)
    : input_size (input_size_),
      hidden_size (hidden_size_),
      gate_weights (read_rows (4 * hidden_size_, input_size_ + hidden_size_, weights, padded_gate_rows (hidden_size_))),
      gate_bias (read_vector (4 * hidden_size_, weights, padded_gate_rows (hidden_size_))),
      state_input (Eigen::VectorXf::Zero (input_size_ + hidden_size_)),
      gates (Eigen::VectorXf::Zero (padded_gate_rows (hidden_size_))),
      activated (4 * hidden_size_)
{
    state_input.tail (hidden_size) = read_vector (hidden_size, weights);
    cell_state = read_vector (hidden_size, weights).array();
    if (fast_kernels() != nullptr)
        lay_out_for_kernels();
}

void LSTMCell::lay_out_for_kernels()
{
    using kernels::rows_per_group;
    using kernels::units_per_group;
    const int padded_hidden = padded_hidden_size (hidden_size);
    const int groups = padded_hidden / units_per_group;
    const long columns = input_size + padded_hidden;
    fast_storage.assign (static_cast<size_t> (groups * (columns * 4 + 4 + 3)), Lanes {});

    // Row gate * 8 + u of a group is that gate of unit 8 * group + u; a column is the same input or hidden unit
    // as in gate_weights. The sigmoid gates (all but the candidate, gate 2) are halved, which is exact.
    float* const weights = fast_storage.front().values;
    float* const bias = weights + groups * columns * rows_per_group;
    for (int group = 0; group < groups; ++group)
        for (int row = 0; row < rows_per_group; ++row)
        {
            const int gate = row / units_per_group, unit = group * units_per_group + row % units_per_group;
            if (unit >= hidden_size)
                continue;
            const int source_row = gate * hidden_size + unit;
            const float scale = gate == 2 ? 1.0f : 0.5f;
            bias[group * rows_per_group + row] = scale * gate_bias[source_row];
            float* const column_zero = weights + group * columns * rows_per_group + row;
            for (int column = 0; column < input_size + hidden_size; ++column)
                column_zero[column * rows_per_group] = scale * gate_weights (source_row, column);
        }
    const kernels::Layer layer = fast_layer();
    for (int unit = 0; unit < hidden_size; ++unit)
    {
        layer.hidden[unit] = state_input[input_size + unit];
        layer.cell[unit] = cell_state[unit];
    }
}

kernels::Layer LSTMCell::fast_layer()
{
    const int padded_hidden = padded_hidden_size (hidden_size);
    const size_t groups = static_cast<size_t> (padded_hidden / kernels::units_per_group);
    Lanes* const weights = fast_storage.data();
    Lanes* const bias = weights + groups * static_cast<size_t> (input_size + padded_hidden) * 4;
    Lanes* const hidden = bias + 4 * groups;
    return { weights->values, bias->values, input_size, padded_hidden, hidden->values, (hidden + groups)->values, (hidden + 2 * groups)->values };
}

void LSTMCell::step (const Eigen::Ref<const Eigen::VectorXf>& x)
{
    const int h = hidden_size;
    state_input.head (input_size) = x;
    gates.noalias() = gate_weights * state_input;
    gates += gate_bias;

    // Whole gate vectors at once: input and forget gates, cell candidate, output gate.
    sigmoid (gates.data(), activated.data(), 2 * h);
    tanh (gates.data() + 2 * h, activated.data() + 2 * h, h);
    sigmoid (gates.data() + 3 * h, activated.data() + 3 * h, h);

    cell_state = activated.head (h) * activated.segment (2 * h, h) + activated.segment (h, h) * cell_state;
    float* hidden_state = state_input.data() + input_size;
    tanh (cell_state.data(), hidden_state, h);
    Array (hidden_state, h) *= activated.tail (h);
}

//==============================================================================
LSTM::LSTM (const LSTMConfig& config, const std::vector<float>& weights, double expected_sample_rate)
    : DSP (config.in_channels, config.out_channels, expected_sample_rate),
      input_frame (Eigen::VectorXf::Zero (config.input_size)),
      output_frame (Eigen::VectorXf::Zero (config.out_channels))
{
    const float* cursor = weights.data();
    cells.reserve (static_cast<size_t> (config.num_layers));
    for (int layer = 0; layer < config.num_layers; ++layer)
        cells.emplace_back (layer == 0 ? config.input_size : config.hidden_size, config.hidden_size, cursor);
    output_weights = read_rows (config.out_channels, config.hidden_size, cursor);
    output_bias = read_vector (config.out_channels, cursor);

    fast = cells.empty() ? nullptr : fast_kernels();
    if (fast == nullptr)
        return;
    fast_layers.reserve (cells.size());
    for (auto& cell : cells)
        fast_layers.push_back (cell.fast_layer());
    const int padded_hidden = fast_layers.back().padded_hidden;
    const int row_lanes = padded_hidden / kernels::units_per_group;
    fast_head_weights.assign (static_cast<size_t> (config.out_channels * row_lanes), Lanes {});
    for (int o = 0; o < config.out_channels; ++o)
        for (int j = 0; j < config.hidden_size; ++j)
            fast_head_weights[static_cast<size_t> (o * row_lanes + j / kernels::units_per_group)].values[j % kernels::units_per_group] = output_weights (o, j);
    fast_model = { fast_layers.data(), static_cast<int> (fast_layers.size()), fast_head_weights.front().values, output_bias.data(), out_channels };
    input_chunk.assign (static_cast<size_t> (chunk_frames * in_channels), 0.0f);
    output_chunk.assign (static_cast<size_t> (chunk_frames * out_channels), 0.0f);
}

void LSTM::process (double** input, double** output, int num_frames)
{
    if (fast != nullptr)
    {
        process_fast (input, output, num_frames);
        return;
    }
    for (int t = 0; t < num_frames; ++t)
    {
        for (int c = 0; c < in_channels; ++c)
            input_frame[c] = input_sample (input[c][t]);
        step();
        for (int c = 0; c < out_channels; ++c)
            output[c][t] = static_cast<double> (output_frame[c]);
    }
}

void LSTM::process_fast (double** input, double** output, int num_frames)
{
    for (int start = 0; start < num_frames; start += chunk_frames)
    {
        const int frames = std::min (chunk_frames, num_frames - start);
        for (int t = 0; t < frames; ++t)
            for (int c = 0; c < in_channels; ++c)
                input_chunk[static_cast<size_t> (t * in_channels + c)] = input_sample (input[c][start + t]);
        fast->process (fast_model, input_chunk.data(), output_chunk.data(), frames);
        for (int t = 0; t < frames; ++t)
            for (int c = 0; c < out_channels; ++c)
                output[c][start + t] = static_cast<double> (output_chunk[static_cast<size_t> (t * out_channels + c)]);
    }
}

void LSTM::step()
{
    if (cells.empty())
    {
        // With one input and two outputs, output 0 copies the input and output 1 is silent. The
        // head's weights were read but play no part here.
        const int passed = std::min (in_channels, out_channels);
        output_frame.head (passed) = input_frame.head (passed);
        output_frame.tail (out_channels - passed).setZero();
        return;
    }

    cells.front().step (input_frame);
    // Each layer takes the hidden state its predecessor has just produced, so a sample crosses the
    // whole stack within one step.
    for (size_t layer = 1; layer < cells.size(); ++layer)
        cells[layer].step (cells[layer - 1].hidden());
    // A handful of outputs: a coefficient-wise product costs less than a matrix-vector call.
    output_frame.noalias() = output_weights.lazyProduct (cells.back().hidden());
    output_frame += output_bias;
}

int LSTM::prewarm_sample_count()
{
    // Half a second, at most max_prewarm_frames; the comparisons also keep a NaN rate from an undefined conversion.
    const double half_second = 0.5 * expected_sample_rate();
    if (! (half_second >= 1.0))
        return 1;
    return half_second < static_cast<double> (max_prewarm_frames) ? static_cast<int> (half_second) : max_prewarm_frames;
}

} // namespace tone::lstm
