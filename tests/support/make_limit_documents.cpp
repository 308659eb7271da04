// Writes the costliest documents the engine accepts, one per shape, into the given directory as NAME.json
// (all weights 0), for timing the fuzzer's worst inputs (scripts/fuzz-worst-inputs.sh). Each shape's count
// (layers, blocks, taps, sub-models) is the largest the engine builds, found by building, so the documents
// follow the engine's cost as it changes. Prints one line per document: name, count, and why one more is refused.
#include "support/model_cost_check.h"
#include "support/model_fixtures.h"

#include <functional>
#include <iostream>
#include <string>
#include <vector>

namespace
{

using fixtures::json;
using Shape = std::function<json (int count)>;

std::vector<float> zeros (long long count)
{
    return std::vector<float> (static_cast<std::size_t> (count), 0.0f);
}

// The weight count comes from the same arguments as the config, so the two agree. One layer of one
// unit with one input and one output takes 2 + 8 + 6 = 16 weights.
json lstm (int layers, int hidden, int in_channels = 1, int out_channels = 1, double rate = 48000.0)
{
    return fixtures::model_document ("LSTM", fixtures::lstm_config (layers, in_channels, hidden, out_channels),
                                     zeros (fixtures::lstm_weight_count (layers, in_channels, hidden, out_channels)), rate);
}

// One channel and one dilation of 1 per block, so the block count alone sets the depth. Ten blocks
// with one output take 10 * 3 + 2 = 32 weights.
json convnet (int blocks, int out_channels)
{
    const json config = fixtures::convnet_config (1, std::vector<int> (static_cast<std::size_t> (blocks), 1), false, "Tanh", 1, 1, out_channels);
    return fixtures::model_document ("ConvNet", config, zeros (fixtures::convnet_weight_count (config)));
}

// One array serves both the config and the weight count; its dilations list has one entry per
// layer, which is how the layer count gets into the document.
json wavenet (int layers, int head_channels)
{
    fixtures::WavenetArray array;
    array.channels = 1;
    array.bottleneck = 1;
    array.head_size = head_channels;
    array.dilations.assign (static_cast<std::size_t> (layers), 1);
    return fixtures::wavenet_document (fixtures::wavenet_config ({ array }), zeros (fixtures::wavenet_weight_count ({ array })));
}

// Without a bias there is one weight per tap, so taps is also the weight count.
json linear (int taps, const std::string& implementation)
{
    return fixtures::model_document ("Linear", fixtures::linear_config (taps, false, implementation), zeros (taps));
}

// Each entry holds the same one-unit LSTM, and max_value rises by one per entry (1.0, 2.0, 3.0),
// so no two entries share a value. The container's own weight list stays empty.
json container (int submodels)
{
    json entries = json::array();
    for (int i = 0; i < submodels; ++i)
        entries.push_back ({ { "max_value", 1.0 + i }, { "model", lstm (1, 1) } });
    return fixtures::model_document ("SlimmableContainer", { { "submodels", entries } }, {});
}

} // namespace

// Returns 2 on wrong usage and 1 when a file cannot be written. Files are written after the last
// search has ended, so an exception during a search leaves the directory as it was.
int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::cerr << "usage: make-limit-documents DIR\n";
        return 2;
    }
    // Each shape leaves one count open and fixes the rest, because most_accepted searches along a
    // single number. The names become the file names.
    const std::vector<std::pair<std::string, Shape>> shapes = {
        { "lstm-1-unit-layers", [] (int n) { return lstm (n, 1); } },
        { "lstm-1-unit-layers-768k", [] (int n) { return lstm (n, 1, 1, 1, 768000.0); } },
        { "lstm-2-unit-layers", [] (int n) { return lstm (n, 2); } },
        { "lstm-1-unit-layers-out-256", [] (int n) { return lstm (n, 1, 1, 256); } },
        { "lstm-1-unit-layers-in-256", [] (int n) { return lstm (n, 1, 256, 1); } },
        { "convnet-1-channel-blocks", [] (int n) { return convnet (n, 1); } },
        { "convnet-1-channel-blocks-out-256", [] (int n) { return convnet (n, 256); } },
        { "wavenet-1-channel-layers", [] (int n) { return wavenet (n, 1); } },
        { "wavenet-1-channel-layers-head-256", [] (int n) { return wavenet (n, 256); } },
        { "linear-longest-direct", [] (int n) { return linear (n, "direct"); } },
        { "linear-longest-fft", [] (int n) { return linear (n, "fft"); } },
        { "container-of-lstms", container },
    };

    // The reference is not searched for: it is one layer of 352 units with 353 + 1408 * 353 + 2112
    // = 499489 weights, and comes first in the list.
    std::vector<std::pair<std::string, json>> documents { { "lstm-hidden-352-48k", lstm (1, 352) } };
    std::cout << "lstm-hidden-352-48k 1 (the dense reference)\n";
    for (const auto& [name, shape] : shapes)
    {
        const auto most = fixtures::most_accepted (shape);
        std::cout << name << " " << most.count << " (refused at " << most.count + 1 << ": " << most.refusal << ")\n";
        // A shape refused even at 1 still has its line printed but gets no document.
        if (most.count > 0)
            documents.emplace_back (name, shape (most.count));
    }

    return fixtures::write_documents (argv[1], documents, "make-limit-documents") ? 0 : 1;
}
