#pragma once

// Plain-data interface of the LSTM's vector kernels. It includes nothing, so the kernels compiled with
// wider instruction sets share no inline code with the rest of the engine.

namespace tone::lstm::kernels
{

/** The kernels of one instruction set. */
struct Functions
{
    /** One LSTM step. state holds the input (inputs values) followed by the hidden state (hidden values);
        weights is the column-major gate matrix of padded_rows rows (4 x hidden rounded up to a multiple
        of 8) and inputs + hidden columns, bias its padded_rows biases; gates is scratch of padded_rows.
        Updates cell (hidden values) and the hidden state in place. */
    void (*step) (const float* weights, int padded_rows, const float* bias, int inputs, int hidden, float* state, float* gates, float* cell);
    /** out[i] = 1 / (exp(-x[i]) + 1). */
    void (*sigmoid) (const float* x, float* out, int n);
    /** out[i] = tanh(x[i]). */
    void (*tanh) (const float* x, float* out, int n);
};

/** The AVX2 and FMA kernels; null when this build has none. Call only after a CPU check. */
const Functions* avx2_functions();

} // namespace tone::lstm::kernels
