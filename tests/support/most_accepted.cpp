#include "support/model_cost_check.h"

#include "engine/loader/model_file.h"

#include <exception>
#include <string>
#include <utility>

namespace fixtures
{

namespace
{

/** The engine's message for a document it refuses, or "" when it builds it. */
std::string refusal_of (const nlohmann::json& document)
{
    try
    {
        tone::create_model_from_json (document);
        return {};
    }
    catch (const std::exception& e)
    {
        return e.what();
    }
}

} // namespace

MostAccepted most_accepted (const std::function<nlohmann::json (int count)>& shape)
{
    constexpr int ceiling = 1 << 24;
    MostAccepted result;
    int refused = 1;
    while (refused <= ceiling && (result.refusal = refusal_of (shape (refused))).empty())
    {
        result.count = refused;
        refused *= 2;
    }
    if (refused > ceiling)
        return result;
    while (refused - result.count > 1)
    {
        const int middle = result.count + (refused - result.count) / 2;
        if (auto message = refusal_of (shape (middle)); message.empty())
            result.count = middle;
        else
            refused = middle, result.refusal = std::move (message);
    }
    return result;
}

} // namespace fixtures
