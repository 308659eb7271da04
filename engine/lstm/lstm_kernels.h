#pragma once

// Plain-data interface of the LSTM's vector kernels. It includes nothing, so the kernels compiled with
// wider instruction sets share no inline code with the rest of the engine.

namespace tone::lstm::kernels
{

/** Units are taken eight at a time: a layer's hidden size is rounded up to a multiple of 8, the extra units
    having zero weights, bias and initial states, so that their states stay 0. */
constexpr int units_per_group = 8;

/** Gate rows of one group of eight units: input, forget, cell candidate and output gate, eight rows each. */
constexpr int rows_per_group = 4 * units_per_group;

/** One layer in the kernels' layout. Every pointer is 32-byte aligned. */
struct Layer
{
    /** For each group of eight units, for each of inputs + padded_hidden columns (the input first, then the
        hidden state), the group's 32 gate rows. The input, forget and output rows are halved, so that one
        rational gives every gate: sigmoid (x) = (1 + tanh (x / 2)) / 2. */
    const float* weights;
    /** 32 per group, halved like the weights. */
    const float* bias;
    /** Columns taken from the input. */
    int inputs;
    /** The hidden size rounded up to a multiple of 8. */
    int padded_hidden;
    /** The hidden state h (padded_hidden values); process swaps it with next_hidden as it steps. */
    float* hidden;
    /** Scratch of padded_hidden values for the next h. */
    float* next_hidden;
    /** The cell state (padded_hidden values). */
    float* cell;
};

/** A stack of layers and the dense head on the last one's hidden state. */
struct Model
{
    Layer* layers;
    int layer_count;
    /** out_channels rows of the last layer's padded_hidden values, each row 32-byte aligned. */
    const float* head_weights;
    const float* head_bias;
    int out_channels;
};

/** The kernels of one instruction set. */
struct Functions
{
    /** Runs frames time steps: input holds frames x layers[0].inputs values frame by frame, output receives
        frames x out_channels. The layers' states carry over to the next call. */
    void (*process) (const Model& model, const float* input, float* output, int frames);
    /** out[i] = 1 / (exp(-x[i]) + 1). */
    void (*sigmoid) (const float* x, float* out, int n);
    /** out[i] = tanh(x[i]). */
    void (*tanh) (const float* x, float* out, int n);
};

/** The AVX2 and FMA kernels; null when this build has none. Call only after a CPU check. */
const Functions* avx2_functions();

} // namespace tone::lstm::kernels
