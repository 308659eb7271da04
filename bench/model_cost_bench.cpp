// What a charged multiply-add costs in time for each family's cheapest step shapes, against a dense model near
// the multiply-add limit timed in the same benchmark, block by block in turn, so that the machine's load falls on
// both alike. ratio = (shape's ns per charged multiply-add) / (dense model's); above 1 the shape is charged less
// than its time. Shapes of many steps are built at the most steps the limits accept.
#include "engine/loader/model_file.h"
#include "engine/loader/model_limits.h"
#include "model_bench.h"

#include "support/model_cost_check.h"
#include "support/model_fixtures.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <exception>
#include <memory>
#include <string>
#include <vector>

namespace
{

using fixtures::json;
using Clock = std::chrono::steady_clock;

constexpr int block = 128;

/** Weights of one value: long chains of steps neither blow up nor decay into subnormals. */
std::vector<float> constant_weights (size_t count) { return std::vector<float> (count, 0.5f); }

json lstm (int layers, int hidden, int out_channels = 1)
{
    const auto count = static_cast<size_t> (fixtures::lstm_weight_count (layers, 1, hidden, out_channels));
    return fixtures::model_document ("LSTM", fixtures::lstm_config (layers, 1, hidden, out_channels), constant_weights (count));
}

json convnet_of (int channels, const std::vector<int>& dilations)
{
    const auto config = fixtures::convnet_config (channels, dilations, true, "Tanh");
    return fixtures::model_document ("ConvNet", config, constant_weights (static_cast<size_t> (fixtures::convnet_weight_count (config))));
}

json convnet (int blocks)
{
    const auto config = fixtures::convnet_config (1, std::vector<int> (static_cast<size_t> (blocks), 1), true, "Tanh");
    return fixtures::model_document ("ConvNet", config, constant_weights (static_cast<size_t> (fixtures::convnet_weight_count (config))));
}

json wavenet (int layers, const std::string& gating, int head1x1, int head_size, int channels = 1)
{
    fixtures::WavenetArray array;
    array.channels = channels;
    array.bottleneck = channels;
    array.kernel_size = 1;
    array.dilations.assign (static_cast<size_t> (layers), 1);
    array.gating_mode = gating;
    array.head1x1_out_channels = head1x1;
    array.head_size = head_size;
    const auto count = static_cast<size_t> (fixtures::wavenet_weight_count ({ array }));
    return fixtures::wavenet_document (fixtures::wavenet_config ({ array }), constant_weights (count));
}

json linear (int taps, int channels, const char* implementation = "direct")
{
    return fixtures::model_document ("Linear", fixtures::linear_config (taps, false, implementation, channels, channels),
                                     constant_weights (static_cast<size_t> (taps)));
}

/** A shape: its document for a count of steps (or channels, or taps), and the count when it is fixed (0: as many as
    the limits accept). */
struct Shape
{
    json (*document) (int count);
    int fixed_count;
};

const Shape shapes[] = {
    { [] (int n) { return lstm (n, 1); }, 0 },
    { [] (int n) { return lstm (n, 2); }, 0 },
    { [] (int n) { return lstm (n, 1, 256); }, 0 },
    { [] (int n) { return convnet (n); }, 0 },
    { [] (int n) { return wavenet (n, "none", 0, 1); }, 0 },
    { [] (int n) { return wavenet (n, "gated", 0, 1); }, 0 },
    { [] (int n) { return wavenet (n, "none", 1, 1); }, 0 },
    { [] (int n) { return wavenet (n, "gated", 0, 1, 4); }, 0 },
    { [] (int n) { return wavenet (n, "none", 0, 256); }, 0 },
    { [] (int n) { return linear (1, n); }, 0 },
    { [] (int n) { return linear (n, 1); }, 0 },
    { [] (int n) { return linear (n, 1, "fft"); }, 0 },
    { [] (int n) { return linear (n, 1); }, 1 },
    { [] (int n) { return linear (n, 1); }, 8 },
    { [] (int n) { return linear (n, 1); }, 64 },
    // Real models, for their charge against the limit.
    { [] (int) { return fixtures::embedded_capture (1, 9); }, 1 },
    { [] (int) { return fixtures::general_wavenet_document (3); }, 1 },
    { [] (int) { return lstm (2, 64); }, 1 },
    { [] (int) { return fixtures::model_document ("LSTM", lstm (2, 64).at ("config"), lstm (2, 64).at ("weights"), 768000.0); }, 1 },
    { [] (int) { return linear (24000, 1, "auto"); }, 1 },
    { [] (int) { return linear (24000, 1, "direct"); }, 1 },
    { [] (int) { return convnet_of (8, { 1, 2, 4, 8, 16, 32, 64, 128 }); }, 1 },
    { [] (int) { return convnet_of (64, { 1, 2, 4, 8, 16, 32, 64, 128, 256, 512 }); }, 1 },
};

/** The model, its charged multiply-adds, and the message of the first refusal above its count. */
struct Built
{
    std::unique_ptr<tone::DSP> model;
    long long multiply_adds = 0;
    std::string refusal;
};

Built build (const json& document)
{
    Built built;
    try
    {
        built.model = tone::create_model_from_json (document);
        built.multiply_adds = tone::charged_model_cost().multiply_adds();
    }
    catch (const std::exception& e)
    {
        built.refusal = e.what();
    }
    return built;
}

/** Resets without a prewarm at 48 kHz for blocks of 128. */
void reset (tone::DSP& model)
{
    model.set_prewarm_on_reset (false);
    model.reset (48000.0, block);
}

/** One LSTM layer of hidden 352: a real shape charged about the multiply-add limit. */
Built& dense_model()
{
    static Built dense = []
    {
        auto built = build (lstm (1, 352));
        reset (*built.model);
        return built;
    }();
    return dense;
}

double seconds_since (Clock::time_point start) { return std::chrono::duration<double> (Clock::now() - start).count(); }

void BM_StepCost (benchmark::State& state, int index)
{
    const Shape& shape = shapes[index];
    const auto most = shape.fixed_count > 0 ? fixtures::MostAccepted { shape.fixed_count, {} } : fixtures::most_accepted (shape.document);
    const int count = most.count;
    const std::string& refusal = most.refusal;
    auto built = build (shape.document (count));
    if (! built.model)
    {
        state.SkipWithError (built.refusal.c_str());
        return;
    }
    auto& dense = dense_model();
    reset (*built.model);

    auto in = bench::sine_block (block);
    std::vector<double> out (static_cast<size_t> (block * built.model->num_output_channels()));
    std::vector<double*> inputs (static_cast<size_t> (built.model->num_input_channels()), in.data());
    std::vector<double*> outputs;
    for (int c = 0; c < built.model->num_output_channels(); ++c)
        outputs.push_back (out.data() + c * block);
    double* dense_input[] = { in.data() };
    double* dense_output[] = { out.data() };

    double dense_seconds = 0, shape_seconds = 0;
    long long dense_blocks = 0, shape_blocks = 0;
    for (auto _ : state)
    {
        auto start = Clock::now();
        dense.model->process (dense_input, dense_output, block);
        benchmark::ClobberMemory();
        const double dense_time = seconds_since (start);
        dense_seconds += dense_time;
        ++dense_blocks;
        // As much time on the shape as on the dense block, in whole blocks.
        double shape_time = 0;
        do
        {
            start = Clock::now();
            built.model->process (inputs.data(), outputs.data(), block);
            benchmark::ClobberMemory();
            shape_time += seconds_since (start);
            ++shape_blocks;
        } while (shape_time < dense_time);
        shape_seconds += shape_time;
    }

    const double dense_ns = dense_seconds * 1e9 / (static_cast<double> (dense_blocks) * block);
    const double shape_ns = shape_seconds * 1e9 / (static_cast<double> (shape_blocks) * block);
    const auto charged = static_cast<double> (built.multiply_adds);
    const auto dense_charged = static_cast<double> (dense.multiply_adds);
    state.counters["count"] = count;
    state.counters["ns_per_frame"] = shape_ns;
    state.counters["multiply_adds"] = charged;
    state.counters["dense_ns_per_frame"] = dense_ns;
    state.counters["ratio"] = (shape_ns / charged) / (dense_ns / dense_charged);
    state.counters["x_dense_time"] = shape_ns / dense_ns;
    if (! refusal.empty())
        state.SetLabel (refusal.substr (0, 60));
}

} // namespace

BENCHMARK_CAPTURE (BM_StepCost, lstm_hidden1_layers, 0);
BENCHMARK_CAPTURE (BM_StepCost, lstm_hidden2_layers, 1);
BENCHMARK_CAPTURE (BM_StepCost, lstm_hidden1_out256_layers, 2);
BENCHMARK_CAPTURE (BM_StepCost, convnet_1ch_blocks, 3);
BENCHMARK_CAPTURE (BM_StepCost, wavenet_1ch_layers, 4);
BENCHMARK_CAPTURE (BM_StepCost, wavenet_1ch_gated_layers, 5);
BENCHMARK_CAPTURE (BM_StepCost, wavenet_1ch_head1x1_layers, 6);
BENCHMARK_CAPTURE (BM_StepCost, wavenet_4ch_gated_layers, 7);
BENCHMARK_CAPTURE (BM_StepCost, wavenet_1ch_head256_layers, 8);
BENCHMARK_CAPTURE (BM_StepCost, linear_1tap_channels, 9);
BENCHMARK_CAPTURE (BM_StepCost, linear_direct_taps, 10);
BENCHMARK_CAPTURE (BM_StepCost, linear_fft_taps, 11);
BENCHMARK_CAPTURE (BM_StepCost, linear_1tap, 12);
BENCHMARK_CAPTURE (BM_StepCost, linear_8taps, 13);
BENCHMARK_CAPTURE (BM_StepCost, linear_64taps, 14);
BENCHMARK_CAPTURE (BM_StepCost, real_embedded_capture, 15);
BENCHMARK_CAPTURE (BM_StepCost, real_general_wavenet, 16);
BENCHMARK_CAPTURE (BM_StepCost, real_lstm_64x2, 17);
BENCHMARK_CAPTURE (BM_StepCost, real_lstm_64x2_768k, 18);
BENCHMARK_CAPTURE (BM_StepCost, real_linear_24000, 19);
BENCHMARK_CAPTURE (BM_StepCost, real_linear_24000_direct, 20);
BENCHMARK_CAPTURE (BM_StepCost, real_convnet8, 21);
BENCHMARK_CAPTURE (BM_StepCost, real_convnet64, 22);
