// libFuzzer target over model documents: parse, build, then drive the model as a host would
// (reset, prewarm, blocks of several sizes, one longer than prepared). Rejected documents are fine;
// crashes, sanitizer reports, leaks, hangs and huge allocations are not.
#include "engine/model_file.h"

#include <cstddef>
#include <cstdint>
#include <exception>
#include <vector>

namespace
{

constexpr int prepared_block = 64;
// Keeps one input from spending the whole time budget on a long but legitimate prewarm (an LSTM at an
// absurd stated rate); the model's process is still driven below.
constexpr int max_prewarm_frames = 1 << 15;

void drive (tone::DSP& model)
{
    model.set_prewarm_on_reset (false);
    model.reset (48000.0, prepared_block);
    if (model.prewarm_sample_count() <= max_prewarm_frames)
        model.prewarm();

    const int longest = 3 * prepared_block;
    std::vector<std::vector<double>> in (static_cast<size_t> (model.num_input_channels()), std::vector<double> (longest));
    std::vector<std::vector<double>> out (static_cast<size_t> (model.num_output_channels()), std::vector<double> (longest));
    std::vector<double*> inputs, outputs;
    for (auto& channel : in)
    {
        for (int t = 0; t < longest; ++t)
            channel[static_cast<size_t> (t)] = (t % 7 - 3) * 0.25;
        inputs.push_back (channel.data());
    }
    for (auto& channel : out)
        outputs.push_back (channel.data());

    for (int frames : { prepared_block, 1, 0, 17, longest })
        model.process (inputs.data(), outputs.data(), frames);
}

} // namespace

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
        drive (*model);
    return 0;
}
