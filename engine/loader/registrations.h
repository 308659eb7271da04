#pragma once

#include "engine/loader/registry.h"

#include <cstddef>

namespace tone
{

/** One architecture the engine builds: its name in model files and its parser. */
struct ArchitectureParser
{
    const char* name;
    std::unique_ptr<ModelConfig> (*parse) (const json& config, double expected_sample_rate);
};

/** The number of architectures the engine builds. */
constexpr std::size_t architecture_parser_count = 5;

/** Every architecture the engine builds. The engine registers them when it is loaded; a program that
    links it statically may register them again from here. */
extern const ArchitectureParser architecture_parsers[architecture_parser_count];

} // namespace tone
