/*
 * Turns a document's activation setting into an object that can be run, in two steps.
 * parse_activation_config reads a name or an object into an ActivationConfig, and make_activation
 * then hands out a shared singleton or builds a new object from it. One table of names feeds the
 * parser, the singleton lookup and the public registry, so a new kind needs its row there first.
 * check_activation_channels stands apart because the parser does not know the channel count;
 * ConvNet calls it before it builds its blocks.
 */
#include "engine/layers/activation_config.h"

#include "engine/loader/json_read.h"

#include <array>
#include <stdexcept>
#include <string>

namespace tone
{
namespace
{

using activations::Activation;
using activations::default_negative_slope;

/** A shared pointer to an object that lives for the whole program; its deleter does nothing. */
std::shared_ptr<Activation> make_singleton_ptr (Activation& object)
{
    // The object is a static that never came from new, so the default deleter would free memory it
    // must not touch.
    return std::shared_ptr<Activation> (&object, [] (Activation*) {});
}

// Several rows may share a type, as the two LeakyHardtanh spellings do, but one of them has to
// carry the instance.
struct NamedActivation
{
    const char* name;
    ActivationType type;
    /** The shared object the name stands for; null for an alias, which only parses. */
    std::shared_ptr<Activation> instance;
};

/** Every name a document may give, with its kind and its singleton. */
const std::array<NamedActivation, 12>& named_activations()
{
    // Built on first use, so a model built during another file's static initialisation still finds it.
    using namespace activations;
    // The singletons are declared before the table that points at them, so they are built first
    // and destroyed after it.
    static ActivationTanh tanh_singleton;
    static ActivationHardTanh hard_tanh_singleton;
    static ActivationFastTanh fast_tanh_singleton;
    static ActivationReLU relu_singleton;
    static ActivationLeakyReLU leaky_relu_singleton;
    static ActivationSigmoid sigmoid_singleton;
    static ActivationSwish swish_singleton;
    static ActivationHardSwish hard_swish_singleton;
    static ActivationLeakyHardTanh leaky_hard_tanh_singleton;
    // Reached through activation_registry only, since make_activation builds a new object for
    // PReLU every time.
    static ActivationPReLU prelu_singleton (default_negative_slope);
    static ActivationSoftsign softsign_singleton;
    // Keep the array size equal to the number of rows: a missing row would be zero-filled, and its
    // null name would then be compared with a string.
    static const std::array<NamedActivation, 12> table { {
        { "Tanh", ActivationType::Tanh, make_singleton_ptr (tanh_singleton) },
        { "Hardtanh", ActivationType::Hardtanh, make_singleton_ptr (hard_tanh_singleton) },
        { "Fasttanh", ActivationType::Fasttanh, make_singleton_ptr (fast_tanh_singleton) },
        { "ReLU", ActivationType::ReLU, make_singleton_ptr (relu_singleton) },
        { "LeakyReLU", ActivationType::LeakyReLU, make_singleton_ptr (leaky_relu_singleton) },
        { "PReLU", ActivationType::PReLU, make_singleton_ptr (prelu_singleton) },
        { "Sigmoid", ActivationType::Sigmoid, make_singleton_ptr (sigmoid_singleton) },
        { "SiLU", ActivationType::SiLU, make_singleton_ptr (swish_singleton) },
        { "Hardswish", ActivationType::Hardswish, make_singleton_ptr (hard_swish_singleton) },
        { "LeakyHardtanh", ActivationType::LeakyHardtanh, make_singleton_ptr (leaky_hard_tanh_singleton) },
        { "LeakyHardTanh", ActivationType::LeakyHardtanh, nullptr },
        { "Softsign", ActivationType::Softsign, make_singleton_ptr (softsign_singleton) },
    } };
    return table;
}

// The match is exact and case-sensitive: "LeakyHardTanh" finds the alias row and gives
// LeakyHardtanh, while "tanh" throws.
ActivationType activation_type_named (const std::string& name)
{
    for (const auto& entry : named_activations())
        if (name == entry.name)
            return entry.type;
    throw std::runtime_error ("Unknown activation type: " + name);
}

// Rows without an instance are skipped, so the result does not depend on whether an alias stands
// before or after its main row.
std::shared_ptr<Activation> singleton (ActivationType type)
{
    for (const auto& entry : named_activations())
        if (entry.type == type && entry.instance != nullptr)
            return entry.instance;
    // Each present enumerator has a row with an instance. A new one without it would end here, and
    // ConvNet would dereference the null in process_chunk.
    return nullptr;
}

// The default covers a missing key only; a key that is present goes through read_number whatever
// its value.
float float_or (const nlohmann::json& object, const char* key, float default_value)
{
    return object.contains (key) ? static_cast<float> (read_number (object.at (key))) : default_value;
}

} // namespace

ActivationConfig parse_activation_config (const nlohmann::json& value)
{
    ActivationConfig config;
    // A bare name leaves every optional empty. So "LeakyReLU" later yields the singleton, while
    // {"type": "LeakyReLU"} stores the default slope below and yields a new object.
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
            // The single slope wins when both keys are present, and the list is then not read.
            // With neither key both optionals stay empty and make_activation supplies the default
            // slope.
            if (value.contains ("negative_slope"))
                config.negative_slope = static_cast<float> (read_number (value.at ("negative_slope")));
            else if (value.contains ("negative_slopes"))
            {
                config.negative_slopes = read_float_array (value.at ("negative_slopes"));
                // Stops an empty list while parsing; the ActivationPReLU constructor would refuse
                // it too, but only once the model is being built.
                if (config.negative_slopes->empty())
                    throw std::runtime_error ("Invalid activation config: PReLU negative_slopes must not be empty");
            }
            break;
        case ActivationType::LeakyReLU:
            config.negative_slope = float_or (value, "negative_slope", default_negative_slope);
            break;
        case ActivationType::LeakyHardtanh:
            config.min_val = float_or (value, "min_val", -1.0f);
            config.max_val = float_or (value, "max_val", 1.0f);
            config.min_slope = float_or (value, "min_slope", default_negative_slope);
            config.max_slope = float_or (value, "max_slope", default_negative_slope);
            break;
        // The remaining kinds take no parameters, so other keys in their object are ignored.
        default:
            break;
    }
    return config;
}

std::shared_ptr<Activation> make_activation (const ActivationConfig& config)
{
    using namespace activations;
    switch (config.type)
    {
        case ActivationType::LeakyReLU:
            if (config.negative_slope)
                return std::make_shared<ActivationLeakyReLU> (*config.negative_slope);
            return singleton (config.type);
        case ActivationType::PReLU:
            if (config.negative_slopes)
                return std::make_shared<ActivationPReLU> (*config.negative_slopes);
            // PReLU is built anew even with the default slope, so its callers do not share an
            // object as those of the plain kinds do.
            return std::make_shared<ActivationPReLU> (config.negative_slope.value_or (default_negative_slope));
        case ActivationType::LeakyHardtanh:
            // The fallbacks serve settings given as a bare name, or filled in by hand, whose
            // limits and slopes were left empty. They must match the defaults used in
            // parse_activation_config, or the two spellings of one setting would sound different.
            return std::make_shared<ActivationLeakyHardTanh> (config.min_val.value_or (-1.0f), config.max_val.value_or (1.0f),
                                                              config.min_slope.value_or (default_negative_slope),
                                                              config.max_slope.value_or (default_negative_slope));
        default:
            return singleton (config.type);
    }
}

void check_activation_channels (const ActivationConfig& config, int channels)
{
    if (config.type != ActivationType::PReLU || ! config.negative_slopes)
        return;
    const auto n = config.negative_slopes->size();
    // With 8 channels, 1 or 8 slopes pass and 4 throw. ActivationPReLU wraps its slope index, so 4
    // slopes would otherwise be reused for channels 4 to 7 without notice.
    if (n != 1 && n != static_cast<size_t> (channels))
        throw std::invalid_argument ("PReLU: " + std::to_string (n) + " negative_slopes for " + std::to_string (channels)
                                     + " channels (give one slope or one per channel)");
}

} // namespace tone

namespace tone::activations
{

const std::map<std::string, std::shared_ptr<Activation>>& activation_registry()
{
    // Filled once, on first use, from the same pointers make_activation returns. The alias has no
    // instance and is left out, so the 12 rows give 11 entries.
    static const std::map<std::string, std::shared_ptr<Activation>> registry = []
    {
        std::map<std::string, std::shared_ptr<Activation>> names;
        for (const auto& entry : named_activations())
            if (entry.instance != nullptr)
                names.emplace (entry.name, entry.instance);
        return names;
    }();
    return registry;
}

} // namespace tone::activations
