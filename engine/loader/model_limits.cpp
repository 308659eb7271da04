/*
 * Adds up the bytes and multiply-adds per frame a model takes, saturating instead of overflowing,
 * and throws once a total passes its limit. A per-thread running total links a model to those
 * nested in it: start_model_cost_chain clears it, charge_model_cost adds to it while a build is in
 * progress, and charged_model_cost reads it. The other checks compare single values with fixed
 * bounds.
 */
#include "engine/loader/model_limits.h"

#include "engine/base/dsp.h"
#include "engine/loader/model_nesting.h"

#include <cmath>
#include <stdexcept>
#include <string>

namespace tone
{
namespace
{

// Far above every limit and far below the range of long long, so a saturated figure still sums safely.
constexpr long long cost_ceiling = 1LL << 60;

// One total per thread, so builds running at once on two threads are not added together.
thread_local ModelCost chain_cost;

std::string mebibytes (long long bytes)
{
    // Rounds up, so one byte over 128 MiB prints as 129 MiB, not as the limit itself.
    return std::to_string ((bytes + (1LL << 20) - 1) >> 20) + " MiB";
}

} // namespace

long long ModelCost::product (long long a, long long b) noexcept
{
    if (a <= 0 || b <= 0)
        return 0;
    // Dividing first detects the overflow without causing it: for b = 2^31 the quotient is 2^29,
    // so a = 2^30 yields the ceiling.
    return a > cost_ceiling / b ? cost_ceiling : a * b;
}

long long ModelCost::sum (long long a, long long b) noexcept
{
    // Negative operands count as 0, so a bad count cannot lower a running total.
    const long long total = (a > 0 ? a : 0) + (b > 0 ? b : 0);
    return total > cost_ceiling ? cost_ceiling : total;
}

void ModelCost::add_floats (long long rows, long long columns) noexcept
{
    add_bytes (product (product (rows, columns), static_cast<long long> (sizeof (float))));
}

void ModelCost::add_bytes (long long count) noexcept
{
    byte_count = sum (byte_count, count);
}

void ModelCost::add_product (long long rows, long long inner) noexcept
{
    add_floats (rows, inner);
    add_multiply_adds (product (rows, inner));
}

void ModelCost::add_multiply_adds (long long count) noexcept
{
    multiply_add_count = sum (multiply_add_count, count);
}

void ModelCost::add_step (const StepCost& step) noexcept
{
    add_multiply_adds (step.multiply_adds);
    add_bytes (step.bytes);
}

void ModelCost::add_prewarm_blocks (long long in_channels, long long out_channels) noexcept
{
    add_bytes (product (product (sum (in_channels, out_channels), max_block_frames), static_cast<long long> (sizeof (double))));
}

void check_model_cost (const ModelCost& cost, const char* model)
{
    // A cost exactly at a limit passes; when both are exceeded, the bytes are reported.
    if (cost.bytes() > max_model_bytes)
        throw std::runtime_error (std::string (model) + ": the model needs at least " + mebibytes (cost.bytes()) + ", more than the limit of "
                                  + mebibytes (max_model_bytes));
    if (cost.multiply_adds() > max_model_multiply_adds)
        throw std::runtime_error (std::string (model) + ": the model needs " + std::to_string (cost.multiply_adds())
                                  + " multiply-adds per frame, more than the limit of " + std::to_string (max_model_multiply_adds));
}

void charge_model_cost (const ModelCost& cost, const char* model)
{
    // Outside any build the cost is judged alone and replaces the previous total.
    if (model_nesting_depth() == 0)
    {
        check_model_cost (cost, model);
        chain_cost = cost;
        return;
    }
    // The sum is made in a copy and stored only once it passes, so a refused model leaves the
    // total unchanged: 40 MiB charged after 100 MiB throws, and 100 MiB stays.
    ModelCost total = chain_cost;
    total.add_bytes (cost.bytes());
    total.add_multiply_adds (cost.multiply_adds());
    check_model_cost (total, model);
    chain_cost = total;
}

ModelCost charged_model_cost() noexcept
{
    return chain_cost;
}

void check_channel_count (long long count, const char* model, const char* key)
{
    if (count > max_model_channels)
        throw std::runtime_error (std::string (model) + ": " + key + " must be at most " + std::to_string (max_model_channels) + " (got "
                                  + std::to_string (count) + ")");
}

void check_model_sample_rate (double rate)
{
    if (rate == -1.0)
        return;
    // The finiteness test is needed for NaN, which would slip through both range comparisons.
    if (! std::isfinite (rate) || rate < min_model_sample_rate || rate > max_model_sample_rate)
        throw std::runtime_error ("Model sample rate (" + format_sample_rate (rate) + ") must be between " + format_sample_rate (min_model_sample_rate) + " and "
                                  + format_sample_rate (max_model_sample_rate) + " Hz");
}

void check_prewarm_frames (long long frames, const char* model)
{
    if (frames > max_prewarm_frames)
        throw std::runtime_error (std::string (model) + ": receptive field (" + std::to_string (frames) + " frames) exceeds the prewarm limit of "
                                  + std::to_string (max_prewarm_frames) + " frames");
}

namespace detail
{
void start_model_cost_chain() noexcept
{
    // Without this reset, charges from the thread's previous build would count against the next
    // one.
    chain_cost = ModelCost();
}
} // namespace detail

} // namespace tone
