#include "engine/layers/activations.h"

#include "engine/simd/activation_kernels.h"
#include "engine/simd/kernel_dispatch.h"
#include "engine/loader/json_read.h"

// MSVC does not define __SSE2__; on x86-64 SSE2 is always there.
#if defined(__SSE2__) || defined(_M_X64)
 #define TONE_SSE2 1
 #include <emmintrin.h>
#endif

#include <climits>
#include <cmath>
#include <stdexcept>
#include <string>

namespace tone::activations
{

void Activation::apply_columns (float* first, Eigen::Index rows, Eigen::Index columns, Eigen::Index column_stride) const
{
    if (column_stride == rows && rows * columns <= INT_MAX)
    {
        apply (first, static_cast<int> (rows * columns));
        return;
    }
    for (Eigen::Index c = 0; c < columns; ++c)
        apply (first + c * column_stride, static_cast<int> (rows));
}

void Activation::apply_matrix (MatrixView view) const
{
    apply_columns (view.data(), view.rows(), view.cols(), view.outerStride());
}

void Activation::apply_block (BlockView block) const
{
    apply_columns (block.data(), block.rows(), block.cols(), block.rows());
}

void Activation::apply_channels (MatrixView matrix) const
{
    apply_columns (matrix.data(), matrix.rows(), matrix.cols(), matrix.outerStride());
}

void ActivationTanh::apply (float* data, int count) const
{
    // Eigen's vectorised tanh: within 5e-7 of tanhf and several times faster; tanh would otherwise cost a layer
    // as much as its products. Eight at a time where the CPU has AVX2.
    if (const auto wide = fastest_kernel<kernels::avx2_tanh>())
    {
        wide (data, count);
        return;
    }
    Eigen::Map<Eigen::ArrayXf> values (data, count);
    values = values.tanh();
}

void ActivationHardTanh::apply (float* data, int count) const
{
    // Written as comparisons so that NaN passes through as NaN.
    for (int i = 0; i < count; ++i)
    {
        const float x = data[i];
        data[i] = x < -1.0f ? -1.0f : (x > 1.0f ? 1.0f : x);
    }
}

void ActivationFastTanh::apply (float* data, int count) const
{
    // Beyond about 4.5e9 the polynomial overflows to inf and then NaN; at 1e9 f has long reached its limit.
    constexpr float limit = 1e9f;
    for (int i = 0; i < count; ++i)
    {
        const float x = data[i] < -limit ? -limit : (data[i] > limit ? limit : data[i]);
        const float ax = std::fabs (x);
        const float x2 = x * x;
        const float numerator = ((((ax * 0.82122666f) + 0.89322984f) * x2) + ((ax * 2.4555075f) + 2.4555075f)) * x;
        const float denominator = (std::fabs (((x * 0.8146427f) * ax) + x) * (x2 + 2.4450665f)) + 2.4450665f;
        data[i] = numerator / denominator;
    }
}

// A conditional loop stays scalar (the compiler keeps the branch), so the two hot kinds use SSE2, which every
// x86-64 CPU has, with the same expression per value.

void ActivationReLU::apply (float* data, int count) const
{
    int i = 0;
#if defined(TONE_SSE2)
    const __m128 zero = _mm_setzero_ps();
    for (; i + 4 <= count; i += 4)
    {
        const __m128 x = _mm_loadu_ps (data + i);
        _mm_storeu_ps (data + i, _mm_and_ps (_mm_cmpgt_ps (x, zero), x));
    }
#endif
    for (; i < count; ++i)
        data[i] = data[i] > 0.0f ? data[i] : 0.0f;
}

void ActivationLeakyReLU::apply (float* data, int count) const
{
    int i = 0;
#if defined(TONE_SSE2)
    const __m128 zero = _mm_setzero_ps();
    const __m128 slope = _mm_set1_ps (negative_slope);
    for (; i + 4 <= count; i += 4)
    {
        const __m128 x = _mm_loadu_ps (data + i);
        const __m128 positive = _mm_cmpgt_ps (x, zero);
        _mm_storeu_ps (data + i, _mm_or_ps (_mm_and_ps (positive, x), _mm_andnot_ps (positive, _mm_mul_ps (x, slope))));
    }
#endif
    for (; i < count; ++i)
        data[i] = data[i] > 0.0f ? data[i] : data[i] * negative_slope;
}

ActivationPReLU::ActivationPReLU (std::vector<float> slope_list) : slopes (std::move (slope_list))
{
    if (slopes.empty())
        throw std::invalid_argument ("PReLU: the slope list must not be empty");
}

void ActivationPReLU::apply (float* data, int count) const
{
    const auto n = slopes.size();
    for (int i = 0; i < count; ++i)
        if (! (data[i] > 0.0f))
            data[i] *= slopes[static_cast<size_t> (i) % n];
}

void ActivationPReLU::apply_by_row (float* first, Eigen::Index rows, Eigen::Index columns, Eigen::Index column_stride) const
{
    const auto n = static_cast<Eigen::Index> (slopes.size());
    for (Eigen::Index c = 0; c < columns; ++c)
    {
        float* column = first + c * column_stride;
        for (Eigen::Index r = 0; r < rows; ++r)
            if (! (column[r] > 0.0f))
                column[r] *= slopes[static_cast<size_t> (r % n)];
    }
}

void ActivationPReLU::apply_matrix (MatrixView view) const
{
    apply_by_row (view.data(), view.rows(), view.cols(), view.outerStride());
}

void ActivationPReLU::apply_block (BlockView block) const
{
    apply_by_row (block.data(), block.rows(), block.cols(), block.rows());
}

void ActivationPReLU::apply_channels (MatrixView matrix) const
{
    apply_by_row (matrix.data(), matrix.rows(), matrix.cols(), matrix.outerStride());
}

void ActivationSigmoid::apply (float* data, int count) const
{
    for (int i = 0; i < count; ++i)
        data[i] = 1.0f / (1.0f + std::exp (-data[i]));
}

void ActivationSwish::apply (float* data, int count) const
{
    for (int i = 0; i < count; ++i)
        data[i] = (1.0f / (1.0f + std::exp (-data[i]))) * data[i];
}

void ActivationHardSwish::apply (float* data, int count) const
{
    for (int i = 0; i < count; ++i)
    {
        const float x = data[i];
        const float shifted = x + 3.0f;
        const float c = shifted < 0.0f ? 0.0f : (shifted > 6.0f ? 6.0f : shifted);
        data[i] = (x * c) * 0.16666667f;
    }
}

ActivationLeakyHardTanh::ActivationLeakyHardTanh (float min_v, float max_v, float min_s, float max_s)
    : min_val (min_v), max_val (max_v), min_slope (min_s), max_slope (max_s)
{
}

void ActivationLeakyHardTanh::apply (float* data, int count) const
{
    const float low = min_val, high = max_val, low_slope = min_slope, high_slope = max_slope;
    for (int i = 0; i < count; ++i)
    {
        const float x = data[i];
        data[i] = x < low ? (x - low) * low_slope + low : (x > high ? (x - high) * high_slope + high : x);
    }
}

void ActivationSoftsign::apply (float* data, int count) const
{
    for (int i = 0; i < count; ++i)
        data[i] = data[i] / (std::fabs (data[i]) + 1.0f);
}

const std::map<std::string, std::shared_ptr<Activation>>& activation_registry()
{
    // Built on first use, so a model built during another file's static initialisation still finds it.
    static ActivationTanh tanh_singleton;
    static ActivationHardTanh hard_tanh_singleton;
    static ActivationFastTanh fast_tanh_singleton;
    static ActivationReLU relu_singleton;
    static ActivationLeakyReLU leaky_relu_singleton;
    static ActivationSigmoid sigmoid_singleton;
    static ActivationSwish swish_singleton;
    static ActivationHardSwish hard_swish_singleton;
    static ActivationLeakyHardTanh leaky_hard_tanh_singleton;
    static ActivationPReLU prelu_singleton (0.01f);
    static ActivationSoftsign softsign_singleton;
    static const std::map<std::string, std::shared_ptr<Activation>> registry {
        { "Tanh", make_singleton_ptr (tanh_singleton) },
        { "Hardtanh", make_singleton_ptr (hard_tanh_singleton) },
        { "Fasttanh", make_singleton_ptr (fast_tanh_singleton) },
        { "ReLU", make_singleton_ptr (relu_singleton) },
        { "LeakyReLU", make_singleton_ptr (leaky_relu_singleton) },
        { "Sigmoid", make_singleton_ptr (sigmoid_singleton) },
        { "SiLU", make_singleton_ptr (swish_singleton) },
        { "Hardswish", make_singleton_ptr (hard_swish_singleton) },
        { "LeakyHardtanh", make_singleton_ptr (leaky_hard_tanh_singleton) },
        { "PReLU", make_singleton_ptr (prelu_singleton) },
        { "Softsign", make_singleton_ptr (softsign_singleton) },
    };
    return registry;
}

} // namespace tone::activations

namespace tone
{
namespace
{

ActivationType activation_type_named (const std::string& name)
{
    static const std::map<std::string, ActivationType> names {
        { "Tanh", ActivationType::Tanh },
        { "Hardtanh", ActivationType::Hardtanh },
        { "Fasttanh", ActivationType::Fasttanh },
        { "ReLU", ActivationType::ReLU },
        { "LeakyReLU", ActivationType::LeakyReLU },
        { "PReLU", ActivationType::PReLU },
        { "Sigmoid", ActivationType::Sigmoid },
        { "SiLU", ActivationType::SiLU },
        { "Hardswish", ActivationType::Hardswish },
        { "LeakyHardtanh", ActivationType::LeakyHardtanh },
        { "LeakyHardTanh", ActivationType::LeakyHardtanh },
        { "Softsign", ActivationType::Softsign },
    };
    const auto found = names.find (name);
    if (found == names.end())
        throw std::runtime_error ("Unknown activation type: " + name);
    return found->second;
}

float float_or (const nlohmann::json& object, const char* key, float default_value)
{
    return object.contains (key) ? static_cast<float> (read_number (object.at (key))) : default_value;
}

std::shared_ptr<activations::Activation> singleton (const char* name)
{
    return activations::activation_registry().at (name);
}

} // namespace

ActivationConfig parse_activation_config (const nlohmann::json& value)
{
    ActivationConfig config;
    if (value.is_string())
    {
        config.type = activation_type_named (value.get<std::string>());
        return config;
    }
    if (! value.is_object())
        throw std::runtime_error ("Invalid activation config: expected string or object");
    if (! value.contains ("type"))
        throw std::runtime_error ("Invalid activation config: object without \"type\"");

    config.type = activation_type_named (value.at ("type").get<std::string>());
    switch (config.type)
    {
        case ActivationType::PReLU:
            if (value.contains ("negative_slope"))
                config.negative_slope = static_cast<float> (read_number (value.at ("negative_slope")));
            else if (value.contains ("negative_slopes"))
            {
                config.negative_slopes = read_float_array (value.at ("negative_slopes"));
                if (config.negative_slopes->empty())
                    throw std::runtime_error ("Invalid activation config: PReLU negative_slopes must not be empty");
            }
            break;
        case ActivationType::LeakyReLU:
            config.negative_slope = float_or (value, "negative_slope", 0.01f);
            break;
        case ActivationType::LeakyHardtanh:
            config.min_val = float_or (value, "min_val", -1.0f);
            config.max_val = float_or (value, "max_val", 1.0f);
            config.min_slope = float_or (value, "min_slope", 0.01f);
            config.max_slope = float_or (value, "max_slope", 0.01f);
            break;
        default:
            break;
    }
    return config;
}

std::shared_ptr<activations::Activation> make_activation (const ActivationConfig& config)
{
    using namespace activations;
    switch (config.type)
    {
        case ActivationType::Tanh: return singleton ("Tanh");
        case ActivationType::Hardtanh: return singleton ("Hardtanh");
        case ActivationType::Fasttanh: return singleton ("Fasttanh");
        case ActivationType::ReLU: return singleton ("ReLU");
        case ActivationType::Sigmoid: return singleton ("Sigmoid");
        case ActivationType::SiLU: return singleton ("SiLU");
        case ActivationType::Hardswish: return singleton ("Hardswish");
        case ActivationType::Softsign: return singleton ("Softsign");
        case ActivationType::LeakyReLU:
            if (config.negative_slope)
                return std::make_shared<ActivationLeakyReLU> (*config.negative_slope);
            return singleton ("LeakyReLU");
        case ActivationType::PReLU:
            if (config.negative_slopes)
                return std::make_shared<ActivationPReLU> (*config.negative_slopes);
            return std::make_shared<ActivationPReLU> (config.negative_slope.value_or (0.01f));
        case ActivationType::LeakyHardtanh:
            return std::make_shared<ActivationLeakyHardTanh> (config.min_val.value_or (-1.0f), config.max_val.value_or (1.0f),
                                                              config.min_slope.value_or (0.01f), config.max_slope.value_or (0.01f));
    }
    return nullptr;
}

void check_activation_channels (const ActivationConfig& config, int channels)
{
    if (config.type != ActivationType::PReLU || ! config.negative_slopes)
        return;
    const auto n = config.negative_slopes->size();
    if (n != 1 && n != static_cast<size_t> (channels))
        throw std::invalid_argument ("PReLU: " + std::to_string (n) + " negative_slopes for " + std::to_string (channels)
                                     + " channels (give one slope or one per channel)");
}

} // namespace tone
