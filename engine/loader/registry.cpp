/*
 * Keeps one map from architecture name to parser, filled by registration and read whenever a
 * model's configuration is parsed.
 */
#include "engine/loader/registry.h"

#include <stdexcept>

namespace tone
{

ConfigParserRegistry& config_parser_registry()
{
    // Built by the first call, so registrations that run during static initialisation find it
    // ready whatever the order of source files.
    static ConfigParserRegistry registry;
    return registry;
}

void register_config_parser (ConfigParserRegistry& registry, const std::string& name, ConfigParser parser)
{
    // emplace alone would silently keep the old parser for a duplicate name.
    if (registry.count (name) != 0)
        throw std::runtime_error ("Config parser already registered for: " + name);
    registry.emplace (name, std::move (parser));
}

std::unique_ptr<ModelConfig> parse_model_config (const std::string& architecture, const json& config, double expected_sample_rate)
{
    const auto& registry = config_parser_registry();
    const auto found = registry.find (architecture);
    if (found == registry.end())
        throw std::runtime_error ("No config parser registered for architecture: " + architecture);
    return found->second (config, expected_sample_rate);
}

} // namespace tone
