#pragma once

#include "engine/base/dsp.h"
#include "engine/base/model_config.h"
#include "engine/loader/model_limits.h"
#include "engine/loader/registry.h"
#include "engine/lstm/lstm_kernels.h"

#include <Eigen/Core>

#include <memory>
#include <vector>

namespace tone::lstm
{

/** The parsed "LSTM" configuration. */
struct LSTMConfig : public ModelConfig
{
    int num_layers = 0;
    int input_size = 0;
    int hidden_size = 0;
    int in_channels = 1;
    int out_channels = 1;

    /** Throws std::runtime_error unless the list holds exactly the model's weight count. */
    std::unique_ptr<DSP> create (std::vector<float> weights, double expected_sample_rate) override;

    /** The state the model allocates (both weight layouts, the per-block chunks, the prewarm blocks, the weight list
        alive while it is built) and its multiply-adds per frame. */
    ModelCost cost() const;

    /** Weights the model takes: per layer the gates, their bias and the initial states, then the head. */
    long long weight_count() const;
};

/** The parser registered as "LSTM". Throws std::runtime_error for sizes the model cannot run. */
std::unique_ptr<ModelConfig> make_lstm_config (const json& config, double expected_sample_rate);

/** Eight floats on a 32-byte boundary: the unit of the vector kernels' storage. */
struct alignas (32) Lanes
{
    float values[kernels::units_per_group];
};

/** One LSTM layer, stepped one sample at a time. Gates in the order input, forget, cell, output. */
class LSTMCell
{
public:
    /** Takes 4H x (I + H) gate weights row by row, 4H gate biases, H initial hidden and H initial cell values.
        With vector kernels on this CPU it also lays them out for those (see fast_layer). */
    LSTMCell (int input_size, int hidden_size, const float*& weights);

    LSTMCell (LSTMCell&&) = default;
    LSTMCell (const LSTMCell&) = delete;
    LSTMCell& operator= (const LSTMCell&) = delete;

    /** One time step on input_size values, on the portable path. */
    void step (const Eigen::Ref<const Eigen::VectorXf>& x);

    /** The current hidden state h of the portable path. */
    Eigen::VectorXf::ConstSegmentReturnType hidden() const { return state_input.tail (hidden_size); }

    /** The layer and its states in the vector kernels' layout; valid while the cell lives, and only when the
        CPU has the kernels. */
    kernels::Layer fast_layer();

private:
    void lay_out_for_kernels();

    int input_size;
    int hidden_size;
    /** 4H rows (rounded up to a multiple of 8 with zero rows) by I + H columns. */
    Eigen::MatrixXf gate_weights;
    Eigen::VectorXf gate_bias;
    Eigen::VectorXf state_input;
    /** 4H gate values before the gate functions, then the padding rows. */
    Eigen::VectorXf gates;
    Eigen::ArrayXf activated;
    Eigen::ArrayXf cell_state;
    /** The kernels' gate weights and bias, then h, the scratch for the next h, and the cell state. */
    std::vector<Lanes> fast_storage;
};

/** A stack of LSTM layers followed by a linear head, run one sample at a time. */
class LSTM : public DSP
{
public:
    /** Weights in the order of LSTMConfig::weight_count; the caller has checked the count. */
    LSTM (const LSTMConfig& config, const std::vector<float>& weights, double expected_sample_rate);

    /** Any block length. A non-finite input sample is taken as 0, so it cannot stay in the states. */
    void process (double** input, double** output, int num_frames) override;

    /** Half a second at the expected rate (1 when the model states none). */
    int prewarm_sample_count() override;

private:
    void step();
    void process_fast (double** input, double** output, int num_frames);

    Eigen::MatrixXf output_weights;
    Eigen::VectorXf output_bias;
    std::vector<LSTMCell> cells;
    Eigen::VectorXf input_frame;
    Eigen::VectorXf output_frame;

    /** The vector kernels, null when the CPU has none or the model has no layers. */
    const kernels::Functions* fast = nullptr;
    std::vector<kernels::Layer> fast_layers;
    /** The head's rows, each padded to the kernels' hidden size. */
    std::vector<Lanes> fast_head_weights;
    kernels::Model fast_model {};
    /** Frames of float input and output the kernels run at a time. */
    std::vector<float> input_chunk;
    std::vector<float> output_chunk;
};

/** out[i] = 1 / (exp(-x[i]) + 1) for n values, vectorised; within 1e-6 of the same form with expf. */
void sigmoid (const float* x, float* out, int n);

/** out[i] = tanh(x[i]) for n values, vectorised; within 1e-6 of tanhf. */
void tanh (const float* x, float* out, int n);

} // namespace tone::lstm
