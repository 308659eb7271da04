#pragma once

#include <nlohmann/json.hpp>

namespace tone
{

/** Deepest nesting of arrays and objects accepted in a model document, the document itself counting
    as one level. Real documents need about 10; the limit keeps the JSON library's recursive copy,
    comparison and output of a hostile document from exhausting the stack. */
inline constexpr int max_document_depth = 64;

/** Longest chain of model documents built inside one another (a container's sub-models, a WaveNet's
    "condition_dsp"), the outermost model included. Each level copies its own configuration. */
inline constexpr int max_model_nesting = 16;

/** Throws std::runtime_error when the value nests deeper than max_document_depth. Walks the value
    without recursion and stops at the first level too deep, so it is safe on any parsed document. */
void check_document_depth (const nlohmann::json& document);

/** Models being built on the calling thread, one inside the other: 0 outside every build. */
int model_nesting_depth() noexcept;

/** Counts one model build on the calling thread for as long as it lives.

    create_model holds one around every build, so a document built through create_model_from_json
    (a container's sub-model, a WaveNet's "condition_dsp") counts toward max_model_nesting without
    further help. A model family that builds a nested model by another road holds one around that
    build. The count is per thread: a model built later on another thread starts a chain of its own.
*/
class ModelNestingLevel
{
public:
    /** Enters one level; throws std::runtime_error when that would pass max_model_nesting. */
    ModelNestingLevel();

    /** Leaves the level, also when the build throws. */
    ~ModelNestingLevel();

    ModelNestingLevel (const ModelNestingLevel&) = delete;
    ModelNestingLevel& operator= (const ModelNestingLevel&) = delete;
};

} // namespace tone
