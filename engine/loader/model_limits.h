#pragma once

namespace tone
{

/** Most bytes a model may ask for: weights and the loader's list of them, histories, rings, per-block buffers
    at the largest block and the prewarm blocks, its nested models (a container's sub-models, a WaveNet's
    condition model, a slimmable WaveNet's widths in handover) counted in full. The captures take a few MB
    and the widest test and benchmark models up to about 90 MiB; the limit keeps a small hostile document
    from asking for gigabytes. */
inline constexpr long long max_model_bytes = 128LL << 20;

/** Most multiply-adds a model may do per frame, nested models counted in full. Real models do up to
    about 50,000 (an LSTM of hidden 64 x 2 layers); the limit keeps a block's time bounded. */
inline constexpr long long max_model_multiply_adds = 1LL << 19;

/** Most input or output channels of a model, and of the heads and sub-models inside one. Every channel
    costs a block of doubles per prewarm and a conversion per frame; real models have one or two. */
inline constexpr int max_model_channels = 256;

/** What one step of a model (a layer, a cell, a block) costs beyond its products and buffers: its fixed
    per-frame work, counted as the multiply-adds a dense model does in the same time, and the bytes of its
    objects with their allocator overhead. Each family measures its own (bench/model_cost_bench.cpp), so
    that a model of very many tiny steps is bounded like a dense one. */
struct StepCost
{
    long long multiply_adds;
    long long bytes;
};

/** Longest prewarm, in frames (2.7 s at 48 kHz): a WaveNet or ConvNet whose receptive field is longer is
    refused; the LSTM's half second is clamped to it. Real receptive fields are a few thousand frames. */
inline constexpr int max_prewarm_frames = 1 << 17;

/** Largest block a model sizes its per-block buffers for; longer blocks run in pieces of this size. */
inline constexpr int max_block_frames = 4096;

/** The range of stated model rates, in Hz: the host rates the processor's resampling runs around a model. */
inline constexpr double min_model_sample_rate = 8000.0;
inline constexpr double max_model_sample_rate = 768000.0;

/** What a model's state takes, worked out from its configuration before anything is allocated. Every sum
    and product saturates far above the limits, so absurd sizes cannot wrap into small ones. */
class ModelCost
{
public:
    /** Counts rows x columns floats (a weight matrix, a ring, a buffer). */
    void add_floats (long long rows, long long columns = 1) noexcept;

    /** Counts bytes of other storage. */
    void add_bytes (long long count) noexcept;

    /** Counts a rows x inner product per frame: its weights and its multiply-adds. */
    void add_product (long long rows, long long inner) noexcept;

    /** Counts multiply-adds per frame that have no weights of their own. */
    void add_multiply_adds (long long count) noexcept;

    /** Counts one step's fixed cost. */
    void add_step (const StepCost& step) noexcept;

    /** Counts the blocks of doubles DSP::prewarm hands to process: in + out channels of max_block_frames. */
    void add_prewarm_blocks (long long in_channels, long long out_channels) noexcept;

    long long bytes() const noexcept { return byte_count; }
    long long multiply_adds() const noexcept { return multiply_add_count; }

    /** a x b, saturating at a ceiling far above every limit; negative factors count as 0. */
    static long long product (long long a, long long b) noexcept;

    /** a + b, saturating in the same way. */
    static long long sum (long long a, long long b) noexcept;

private:
    long long byte_count = 0;
    long long multiply_add_count = 0;
};

/** Throws std::runtime_error naming the model and the limit when the cost alone passes one. */
void check_model_cost (const ModelCost& cost, const char* model);

/** As check_model_cost, but counts the cost toward the model chain being built on this thread (the outermost
    model and everything nested in it), so that nested models count in full. Called by each family before it
    allocates its state. */
void charge_model_cost (const ModelCost& cost, const char* model);

/** The cost charged for the model chain last built on this thread (the outermost model and everything nested
    in it), or for the last model charged outside any chain. */
ModelCost charged_model_cost() noexcept;

/** Throws std::runtime_error "<model>: <key> must be at most max_model_channels (got N)" when count passes
    max_model_channels. */
void check_channel_count (long long count, const char* model, const char* key);

/** Throws std::runtime_error when a stated rate is not finite or lies outside min_model_sample_rate to
    max_model_sample_rate; -1, the rate of a document that states none, passes. */
void check_model_sample_rate (double rate);

/** Throws std::runtime_error naming the model when its prewarm frames pass max_prewarm_frames. */
void check_prewarm_frames (long long frames, const char* model);

namespace detail
{
/** Starts an empty chain; ModelNestingLevel calls it when the outermost build begins. */
void start_model_cost_chain() noexcept;
} // namespace detail

} // namespace tone
