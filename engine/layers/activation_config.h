#pragma once

#include "engine/layers/activations.h"

#include <nlohmann/json.hpp>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tone
{

enum class ActivationType
{
    Tanh,
    Hardtanh,
    Fasttanh,
    ReLU,
    LeakyReLU,
    PReLU,
    Sigmoid,
    SiLU,
    Hardswish,
    LeakyHardtanh,
    Softsign
};

/** A document's activation setting; the default is Sigmoid without parameters. */
struct ActivationConfig
{
    ActivationType type = ActivationType::Sigmoid;
    std::optional<float> negative_slope;
    std::optional<std::vector<float>> negative_slopes;
    std::optional<float> min_val;
    std::optional<float> max_val;
    std::optional<float> min_slope;
    std::optional<float> max_slope;
};

/** Reads a name or a {"type": ...} object; throws std::runtime_error for unknown names, other kinds of value,
    an object without "type" and an empty PReLU slope list. */
ActivationConfig parse_activation_config (const nlohmann::json& value);

/** The shared singleton for plain kinds, a new object for parameterised settings. */
std::shared_ptr<activations::Activation> make_activation (const ActivationConfig& config);

/** Throws std::invalid_argument when a PReLU setting's slope count is neither 1 nor the channel count it
    acts on; every other setting passes. */
void check_activation_channels (const ActivationConfig& config, int channels);

} // namespace tone

namespace tone::activations
{

/** The process-wide singletons by registry name ("Tanh", "Hardtanh", "Fasttanh", "ReLU", "LeakyReLU",
    "Sigmoid", "SiLU", "Hardswish", "LeakyHardtanh", "PReLU", "Softsign"); the parameterised kinds hold their defaults. */
const std::map<std::string, std::shared_ptr<Activation>>& activation_registry();

} // namespace tone::activations
