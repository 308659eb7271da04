#pragma once

#include "engine/base/model_config.h"
#include "engine/loader/registry.h"

#include <memory>
#include <string>

namespace tone::wavenet
{

/** The only channel-slimming method the engine knows. */
extern const std::string slimmable_method_name;

/** Whether any layer array asks for channel slimming; throws for an unknown method. */
bool find_slimmable_layers (const json& config);

/** The parser registered as "WaveNet": routes a configuration to the slimmable, fixed-shape or general model. */
std::unique_ptr<ModelConfig> make_wavenet_config (const json& config, double expected_sample_rate);

} // namespace tone::wavenet
