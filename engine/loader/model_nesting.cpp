/*
 * Bounds nesting in two ways: a walk with an explicit stack limits arrays and objects within one
 * document, and a per-thread counter held by scoped objects limits builds running inside one
 * another.
 */
#include "engine/loader/model_nesting.h"

#include "engine/loader/model_limits.h"

#include <stdexcept>
#include <string>
#include <vector>

namespace tone
{
namespace
{

thread_local int nesting_depth = 0;

} // namespace

void check_document_depth (const nlohmann::json& document)
{
    if (! document.is_structured())
        return;

    // One open array or object per entry, so the walk's own memory stays within the limit.
    struct Level
    {
        nlohmann::json::const_iterator next, end;
    };
    std::vector<Level> open { { document.cbegin(), document.cend() } };
    while (! open.empty())
    {
        auto& level = open.back();
        if (level.next == level.end)
        {
            open.pop_back();
            continue;
        }
        const auto& child = *level.next;
        // Advance before the push below, which may reallocate the stack and leave level dangling;
        // child refers into the document and stays valid.
        ++level.next;
        if (! child.is_structured())
            continue;
        // With 64 containers open a 65th is refused, while plain values inside the 64th still
        // pass.
        if (open.size() >= static_cast<size_t> (max_document_depth))
            throw std::runtime_error ("Model document is nested deeper than " + std::to_string (max_document_depth) + " levels");
        open.push_back ({ child.cbegin(), child.cend() });
    }
}

int model_nesting_depth() noexcept
{
    return nesting_depth;
}

ModelNestingLevel::ModelNestingLevel()
{
    // Tested before the increment: a constructor that throws gets no destructor call to lower the
    // count again.
    if (nesting_depth >= max_model_nesting)
        throw std::runtime_error ("Model documents are nested deeper than " + std::to_string (max_model_nesting) + " models");
    if (nesting_depth == 0)
        detail::start_model_cost_chain();
    ++nesting_depth;
}

ModelNestingLevel::~ModelNestingLevel()
{
    --nesting_depth;
}

} // namespace tone
