// libFuzzer target over model documents: parse, build, then drive the model as a host would.
// Rejected documents are fine; crashes, sanitizer reports, leaks, hangs and huge allocations are not.
#include "drive_model.h"

#include "engine/loader/model_file.h"
#include "engine/loader/model_limits.h"

#include <cstddef>
#include <cstdint>
#include <exception>

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    const auto document = tone::json::parse (data, data + size, nullptr, false);
    if (document.is_discarded())
        return 0;

    std::unique_ptr<tone::DSP> model;
    try
    {
        model = tone::create_model_from_json (document);
    }
    catch (const std::exception&)
    {
        return 0; // a clear rejection is the wanted outcome for a malformed document
    }
    if (model != nullptr)
        fuzzing::drive_model (*model, tone::charged_model_cost().multiply_adds());
    return 0;
}
