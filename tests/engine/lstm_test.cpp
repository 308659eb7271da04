/*
 * Checks the LSTM model against a hand-worked example, a double-precision reference and the rules
 * of its loader. ReferenceLstm reads the same flat weight list as the model and advances one frame
 * at a time, so model output produced in blocks of mixed sizes can be compared with it frame by
 * frame. Other tests cover exact weight counts, config errors, the zero-layer case, prewarm length
 * and the handling of non-finite samples. Recurrent state lives in the model and survives a reset,
 * so tests that need a known starting point switch prewarm off before the first reset.
 */
#include "engine/lstm/lstm.h"
#include "engine/loader/model_file.h"
#include "engine/loader/model_limits.h"

#include "support/model_fixtures.h"
#include "support/model_runs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

namespace
{

using tone::json;

// The rate goes into the document as the model's own sample rate, from which the prewarm length is
// derived.
json lstm_document (const json& config, const std::vector<float>& weights, double rate = 48000.0)
{
    return fixtures::model_document ("LSTM", config, weights, rate);
}

// The weights all have the same value because only their number matters here. An empty result
// means the document loaded.
std::string load_error (const json& config, size_t weight_count)
{
    try
    {
        tone::create_model_from_json (lstm_document (config, std::vector<float> (weight_count, 0.1f)));
        return "";
    }
    catch (const std::exception& e)
    {
        return e.what();
    }
}

TEST (Lstm, OneUnitByHand)
{
    // Gates i, f, g, o of [x, h] weights, their bias, h0, c0, then the head weight and bias.
    const std::vector<float> weights { 0.5f, -0.25f, 0.3f, 0.2f, 1.0f, 0.5f, -0.4f, 0.6f, 0.1f, -0.1f, 0.0f, 0.2f, 0.05f, -0.1f, 2.0f, 0.5f };
    // Frame 0 starts from h = 0.05 and c = -0.1. The input gate is sigmoid(0.5 - 0.0125 + 0.1),
    // about 0.643, the forget gate about 0.552 and the candidate tanh(1.025), about 0.772, so the
    // new cell is about 0.441. The output gate, about 0.458, times tanh(0.441) gives h of about
    // 0.190, and the head makes 2 * h + 0.5 = 0.879.
    auto model = tone::create_model_from_json (lstm_document (fixtures::lstm_config (1, 1, 1), weights));
    // The expected values assume that the first frame starts from the h0 and c0 in the weights, so
    // nothing may run through the model before it.
    model->set_prewarm_on_reset (false);
    model->reset (48000, 4);

    std::vector<double> in { 1.0, 0.0, -1.0, 0.5 }, out (4);
    double* inputs[] = { in.data() };
    double* outputs[] = { out.data() };
    model->process (inputs, outputs, 4);
    const double expected[] = { 0.8792795, 0.7961792, 0.2643052, 0.6487990 };
    for (int t = 0; t < 4; ++t)
        EXPECT_NEAR (out[static_cast<size_t> (t)], expected[t], 1e-6) << t;
}

/** The step equations in double precision, reading the weights in the model's order: the model's float
    kernels (vector or portable) must follow it. */
class ReferenceLstm
{
public:
    // Consumes the flat list front to back, so the order of the take calls is the weight layout.
    // The list must hold at least the full count for these sizes, since take does not check its
    // range.
    ReferenceLstm (int layers, int inputs, int hidden, int outputs, const std::vector<float>& weights) : hidden_size (hidden)
    {
        size_t at = 0;
        const auto take = [&] (size_t count) {
            std::vector<double> values (weights.begin() + static_cast<std::ptrdiff_t> (at), weights.begin() + static_cast<std::ptrdiff_t> (at + count));
            at += count;
            return values;
        };
        for (int l = 0; l < layers; ++l)
        {
            // The first layer sees the input channels, later layers the hidden values of the layer
            // below; both also see their own previous hidden values.
            const size_t columns = static_cast<size_t> ((l == 0 ? inputs : hidden) + hidden);
            const size_t h = static_cast<size_t> (hidden);
            // Elements of a braced list are evaluated left to right, which guarantees that
            // weights, bias, initial hidden and initial cell are taken in that order. Turning this
            // into an ordinary function call would lose the guarantee.
            cells.push_back ({ take (4 * h * columns), take (4 * h), take (h), take (h), columns });
        }
        head = take (static_cast<size_t> (outputs * hidden));
        head_bias = take (static_cast<size_t> (outputs));
    }

    /** One frame: the input channels in, the output channels out. */
    std::vector<double> step (std::vector<double> x)
    {
        // Each call advances the stored states, so frames must be passed once each and in order.
        const size_t h = static_cast<size_t> (hidden_size);
        const auto sigmoid = [] (double v) { return 1.0 / (1.0 + std::exp (-v)); };
        for (auto& cell : cells)
        {
            // The previous hidden values are copied behind the layer's input before anything is
            // updated, matching the column order [x, h] of the weights.
            std::vector<double> input = x;
            input.insert (input.end(), cell.hidden.begin(), cell.hidden.end());
            // One matrix gives all four gates: rows 0 to h-1 are the input gate, followed by h
            // rows each for forget, candidate and output. Each sum starts from its bias.
            std::vector<double> gates (cell.bias);
            for (size_t r = 0; r < 4 * h; ++r)
                for (size_t c = 0; c < cell.columns; ++c)
                    gates[r] += cell.weights[r * cell.columns + c] * input[c];
            for (size_t j = 0; j < h; ++j)
            {
                // The right-hand side still reads the old cell, while the hidden value below needs
                // the new one, so these two statements cannot be swapped. Updating in place is
                // fine because the gates of all units are already computed.
                cell.cell[j] = sigmoid (gates[j]) * std::tanh (gates[2 * h + j]) + sigmoid (gates[h + j]) * cell.cell[j];
                cell.hidden[j] = sigmoid (gates[3 * h + j]) * std::tanh (cell.cell[j]);
            }
            // The updated hidden values feed the next layer within the same frame; after the last
            // layer they feed the head.
            x = cell.hidden;
        }
        std::vector<double> out (head_bias);
        for (size_t o = 0; o < out.size(); ++o)
            for (size_t j = 0; j < h; ++j)
                out[o] += head[o * h + j] * x[j];
        return out;
    }

private:
    // The hidden and cell vectors start as the initial states from the weights and are then
    // overwritten on each step. The weights are stored row by row, with columns as the row length.
    struct Cell
    {
        std::vector<double> weights, bias, hidden, cell;
        size_t columns;
    };
    int hidden_size;
    std::vector<Cell> cells;
    std::vector<double> head, head_bias;
};

TEST (Lstm, FollowsTheStepEquations)
{
    // Hidden sizes on and off the vector kernels' groups of eight, stacks, several inputs and outputs.
    const struct
    {
        int layers, inputs, hidden, outputs;
    } rows[] = { { 1, 1, 1, 1 }, { 1, 1, 8, 1 }, { 1, 1, 13, 1 }, { 1, 1, 40, 1 }, { 2, 1, 5, 2 }, { 3, 2, 16, 3 }, { 2, 3, 24, 1 } };
    for (const auto& row : rows)
    {
        const auto weights = fixtures::random_weights (static_cast<size_t> (fixtures::lstm_weight_count (row.layers, row.inputs, row.hidden, row.outputs)),
                                                       21, 0.3f);
        auto model = tone::create_model_from_json (lstm_document (fixtures::lstm_config (row.layers, row.inputs, row.hidden, row.outputs), weights));
        // The reference begins at the initial states, so the model must not have advanced its own
        // before the comparison.
        model->set_prewarm_on_reset (false);
        model->reset (48000, 64);
        const auto input = signals::noise (row.inputs, 2000, 22, 0.8);
        // Changing block sizes also checks that the states carry over between calls, including a
        // call of one frame.
        const auto output = signals::run_model (*model, input, { 64, 1, 37 });

        ReferenceLstm reference (row.layers, row.inputs, row.hidden, row.outputs, weights);
        double largest_error = 0.0;
        for (size_t t = 0; t < input.front().size(); ++t)
        {
            std::vector<double> frame;
            // The model works in float, so the reference gets the sample rounded to float first.
            // Otherwise the rounding of the input would count as an error of the kernels.
            for (const auto& channel : input)
                frame.push_back (static_cast<double> (static_cast<float> (channel[t])));
            const auto expected = reference.step (frame);
            for (size_t o = 0; o < expected.size(); ++o)
                largest_error = std::max (largest_error, std::abs (output[o][t] - expected[o]));
        }
        // Both paths stay within 5e-7 of these double-precision values.
        EXPECT_LT (largest_error, 2e-6) << row.layers << " layers of " << row.hidden << ", " << row.inputs << " in, " << row.outputs << " out";
    }
}

TEST (Lstm, WeightCountMustBeExact)
{
    // For one layer of 16 units: 4 * 16 * 17 gate weights, 64 biases and 32 initial states make
    // 1184, and the head adds 16 + 1 for 1201. In a stack the second layer has 2 * hidden columns:
    // 336 + 560 + 9 = 905. Without layers only the head is counted, 4 * 2 + 2 = 10.
    const struct
    {
        int layers, inputs, hidden, outputs, count;
    } rows[] = { { 1, 1, 16, 1, 1201 }, { 2, 1, 8, 1, 905 }, { 1, 1, 1, 1, 16 }, { 0, 1, 4, 2, 10 } };
    for (const auto& row : rows)
    {
        const auto config = fixtures::lstm_config (row.layers, row.inputs, row.hidden, row.outputs);
        ASSERT_EQ (fixtures::lstm_weight_count (row.layers, row.inputs, row.hidden, row.outputs), row.count);
        const auto n = static_cast<size_t> (row.count);
        EXPECT_EQ (load_error (config, n), "");
        // One weight too many is rejected just like one too few; leftovers are not ignored.
        EXPECT_EQ (load_error (config, n - 1), "LSTM: expected " + std::to_string (n) + " weights, got " + std::to_string (n - 1));
        EXPECT_EQ (load_error (config, n + 1), "LSTM: expected " + std::to_string (n) + " weights, got " + std::to_string (n + 1));
    }
    // Sizes whose counts overflow 32 bits are a mismatch, not a wrapped-around match.
    EXPECT_EQ (load_error (fixtures::lstm_config (1, 1, 65536), 0), "LSTM: expected 17180590081 weights, got 0");
}

TEST (Lstm, ConfigErrors)
{
    json wide_input = fixtures::lstm_config (1, 1, 2);
    wide_input["in_channels"] = 2;
    // The channel count has to agree with input_size even when there is no layer to read the
    // input.
    json no_layers_narrow_input = fixtures::lstm_config (0, 1, 2, 2);
    no_layers_narrow_input["in_channels"] = 2;

    const std::pair<json, std::string> cases[] = {
        { fixtures::lstm_config (-1, 1, 2), "LSTM: num_layers must not be negative (got -1)" },
        { fixtures::lstm_config (1, 1, 0), "LSTM: hidden_size must be at least 1 (got 0)" },
        { fixtures::lstm_config (0, 1, -3), "LSTM: hidden_size must be at least 1 (got -3)" },
        { fixtures::lstm_config (1, -1, 2), "LSTM: input_size must not be negative (got -1)" },
        { wide_input, "LSTM: in_channels (2) must equal input_size (1)" },
        { no_layers_narrow_input, "LSTM: in_channels (2) must equal input_size (1)" },
    };
    // The 1000 weights do not fit these sizes either; wide_input, for example, would need 39.
    // Getting the config message shows that the config is checked before the count.
    for (const auto& [config, message] : cases)
        EXPECT_EQ (load_error (config, 1000), message) << config.dump();

    // Calls the config parser directly because load_error would reduce the exception to its text,
    // and the type is what matters here.
    json missing = fixtures::lstm_config (1, 1, 2);
    missing.erase ("hidden_size");
    EXPECT_THROW (tone::lstm::make_lstm_config (missing, 48000), json::out_of_range);
    missing["hidden_size"] = "two";
    EXPECT_THROW (tone::lstm::make_lstm_config (missing, 48000), json::type_error);
}

TEST (Lstm, NoLayersPassesTheInputsThroughAsFloats)
{
    auto config = fixtures::lstm_config (0, 2, 1, 3);
    auto model = tone::create_model_from_json (lstm_document (config, std::vector<float> (6, 0.0f)));
    // The third output has no matching input and starts at 9, so the zeros expected later prove
    // that it is written.
    std::vector<double> a { 0.1, -2.0 }, b { 1.0 / 3.0, 5.0 }, o0 (2), o1 (2), o2 (2, 9.0);
    double* in[] = { a.data(), b.data() };
    double* out[] = { o0.data(), o1.data(), o2.data() };
    model->process (in, out, 2);
    // The head weights and biases are all zero, so a signal at the output shows that the head is
    // bypassed. Samples still pass through float, hence the expected 0.1 is the float nearest to
    // it and not the double.
    EXPECT_EQ (o0, (std::vector<double> { static_cast<float> (0.1), -2.0 }));
    EXPECT_EQ (o1, (std::vector<double> { static_cast<float> (1.0 / 3.0), 5.0 }));
    EXPECT_EQ (o2, (std::vector<double> { 0.0, 0.0 }));
}

TEST (Lstm, PrewarmIsHalfASecond)
{
    const auto config = fixtures::lstm_config (1, 1, 2);
    const std::vector<float> weights (static_cast<size_t> (fixtures::lstm_weight_count (1, 1, 2)), 0.1f);
    EXPECT_EQ (tone::create_model_from_json (lstm_document (config, weights, 48000))->prewarm_sample_count(), 24000);
    EXPECT_EQ (tone::create_model_from_json (lstm_document (config, weights, 192000))->prewarm_sample_count(), 96000);
    // Half a second at the highest rate passes the prewarm limit and is clamped to it.
    EXPECT_EQ (tone::create_model_from_json (lstm_document (config, weights, tone::max_model_sample_rate))->prewarm_sample_count(),
               tone::max_prewarm_frames);
    // Without a stated rate half a second cannot be worked out, and the count falls back to a
    // single frame.
    auto unstated = lstm_document (config, weights);
    unstated.erase ("sample_rate");
    EXPECT_EQ (tone::create_model_from_json (unstated)->prewarm_sample_count(), 1);
}

TEST (Lstm, NonFiniteInputSampleCountsAsSilence)
{
    // A NaN once in the states made every later output NaN on the portable path, while the vector gate
    // functions happened to turn it finite.
    const auto config = fixtures::lstm_config (2, 1, 8);
    const auto weights = fixtures::random_weights (static_cast<size_t> (fixtures::lstm_weight_count (2, 1, 8)), 11, 0.4f);
    const auto signal = signals::noisy_sine (400, 12);
    auto silenced = signal;
    // Frame 100 lies inside the second block of 64, with ordinary samples on both sides. The run
    // with a zero there is the exact result the corrupted runs must reproduce, including all
    // frames after it.
    silenced[100] = 0.0;
    auto reference = tone::create_model_from_json (lstm_document (config, weights));
    reference->reset (48000, 64);
    const auto expected = signals::run_model (*reference, silenced, { 64 });

    constexpr double infinity = std::numeric_limits<double>::infinity();
    for (double bad : { std::numeric_limits<double>::quiet_NaN(), infinity, -infinity })
    {
        auto corrupted = signal;
        corrupted[100] = bad;
        // States carry over between runs, so each bad value needs a new model.
        auto model = tone::create_model_from_json (lstm_document (config, weights));
        model->reset (48000, 64);
        EXPECT_EQ (signals::run_model (*model, corrupted, { 64 }), expected) << bad;
    }
}

TEST (Lstm, ASaturatedForgetGateHoldsTheCellForever)
{
    // Input gate shut, forget and output gates open, cell 0.9: a forget gate a rounding off 1, either way, would
    // grow or drain the cell by a part in ten million each sample, a few hundredths in ten seconds of audio.
    const std::vector<float> weights { 0, 0, 0, 0, 0, 0, 0, 0, -40.0f, 40.0f, 0, 40.0f, 0, 0.9f, 1.0f, 0 };
    // The eight zero weights cut off input and feedback, leaving the biases: -40 shuts the input
    // gate, 40 opens the forget and output gates. The cell starts at 0.9 and the head passes h
    // unchanged, so each output should be tanh(0.9), about 0.716.
    auto model = tone::create_model_from_json (lstm_document (fixtures::lstm_config (1, 1, 1), weights));
    model->set_prewarm_on_reset (false);
    model->reset (48000, 512);
    const auto out = signals::run_model (*model, std::vector<double> (48000 * 10, 0.0), { 512 });
    EXPECT_NEAR (out.front(), std::tanh (0.9), 1e-6);
    // Exact equality over 480000 frames is intended: a tolerance could hide a slow drift of the
    // cell.
    EXPECT_EQ (out.back(), out.front());
}

TEST (Lstm, ResetKeepsTheStates)
{
    const auto config = fixtures::lstm_config (1, 1, 4);
    const auto weights = fixtures::random_weights (static_cast<size_t> (fixtures::lstm_weight_count (1, 1, 4)), 13, 0.5f);
    const std::vector<double> silence (50, 0.0);
    auto fresh = tone::create_model_from_json (lstm_document (config, weights));
    auto played = tone::create_model_from_json (lstm_document (config, weights));
    fresh->set_prewarm_on_reset (false);
    played->set_prewarm_on_reset (false);
    fresh->reset (48000, 64);
    played->reset (48000, 64);
    signals::run_model (*played, signals::noisy_sine (200, 14), { 64 });
    played->reset (48000, 64);
    // Both models hear the same silence, so a difference can only come from the 200 frames played
    // before the second reset. If reset restored the initial states, the outputs would be equal.
    EXPECT_NE (signals::run_model (*played, silence, { 50 }), signals::run_model (*fresh, silence, { 50 }));
}

TEST (Lstm, VectorisedGateFunctionsStayWithinAMillionthOfTheScalarOnes)
{
    std::vector<float> x;
    for (float v = -30.0f; v <= 30.0f; v += 0.001f)
        x.push_back (v);
    // Adds values the sweep misses: both zeros, tiny numbers, infinities, and the points around
    // the float limit of exp, where e^88 still fits and e^89 overflows. The scalar sigmoid stays
    // finite even there, since 1 / (infinity + 1) is 0.
    for (float v : { 0.0f, -0.0f, 1e-30f, -1e-30f, 88.0f, -88.0f, 89.0f, -89.0f, 1e30f, -1e30f, INFINITY, -INFINITY })
        x.push_back (v);

    const int n = static_cast<int> (x.size());
    std::vector<float> s (x.size()), t (x.size());
    tone::lstm::sigmoid (x.data(), s.data(), n);
    tone::lstm::tanh (x.data(), t.data(), n);
    for (size_t i = 0; i < x.size(); ++i)
    {
        EXPECT_NEAR (s[i], 1.0f / (std::exp (-x[i]) + 1.0f), 1e-6f) << x[i];
        EXPECT_NEAR (t[i], std::tanh (x[i]), 1e-6f) << x[i];
    }
}

} // namespace
