#pragma once

#include "engine/base/model_config.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <string>
#include <unordered_map>

namespace tone
{

using json = nlohmann::json;

/** Turns an architecture's "config" object into its ModelConfig, which may read the object in place until its
    create returns. */
using ConfigParser = std::function<std::unique_ptr<ModelConfig> (const json& config, double expected_sample_rate)>;

/** Architecture name (exact, case-sensitive) to parser. */
using ConfigParserRegistry = std::unordered_map<std::string, ConfigParser>;

/** The process-wide registry, created on first use. It has no lock: register before loading on other threads. */
ConfigParserRegistry& config_parser_registry();

/** Adds a parser; throws std::runtime_error when the name is taken. */
void register_config_parser (ConfigParserRegistry& registry, const std::string& name, ConfigParser parser);

/** Looks the architecture up and runs its parser; throws std::runtime_error for an unknown name. */
std::unique_ptr<ModelConfig> parse_model_config (const std::string& architecture, const json& config, double expected_sample_rate);

} // namespace tone
