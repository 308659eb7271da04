#pragma once

#include "engine/base/dsp.h"
#include "engine/base/model_config.h"
#include "engine/loader/registry.h"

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

    /** Weights the model takes: per layer the gates, their bias and the initial states, then the head. */
    long long weight_count() const;
};

/** The parser registered as "LSTM". Throws std::runtime_error for sizes the model cannot run. */
std::unique_ptr<ModelConfig> make_lstm_config (const json& config, double expected_sample_rate);

/** One LSTM layer, stepped one sample at a time. Gates in the order input, forget, cell, output. */
class LSTMCell
{
public:
    /** Takes 4H x (I + H) gate weights row by row, 4H gate biases, H initial hidden and H initial cell values. */
    LSTMCell (int input_size, int hidden_size, const float*& weights);

    /** One time step on input_size values. */
    void step (const Eigen::Ref<const Eigen::VectorXf>& x);

    /** The current hidden state h. */
    Eigen::VectorXf::ConstSegmentReturnType hidden() const { return state_input.tail (hidden_size); }

private:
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

    Eigen::MatrixXf output_weights;
    Eigen::VectorXf output_bias;
    std::vector<LSTMCell> cells;
    Eigen::VectorXf input_frame;
    Eigen::VectorXf output_frame;
};

/** out[i] = 1 / (exp(-x[i]) + 1) for n values, vectorised; within 1e-6 of the same form with expf. */
void sigmoid (const float* x, float* out, int n);

/** out[i] = tanh(x[i]) for n values, vectorised; within 1e-6 of tanhf. */
void tanh (const float* x, float* out, int n);

} // namespace tone::lstm
