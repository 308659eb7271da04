// Every document of the fuzzing corpus (tests/fuzz/corpus/) is one row here: it loads and runs, or it
// is rejected with the expected message. A failing input the fuzzer finds joins the corpus and this table.
#include "engine/loader/model_file.h"
#include "engine/loader/model_limits.h"
#include "fuzz/drive_model.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

namespace
{

TEST (FuzzCorpus, EveryDocumentRunsOrIsRejectedClearly)
{
    // File name to the start of the expected error; "" means the document loads and runs.
    const std::map<std::string, std::string> expected = {
        { "convnet-empty-dilations.json", "ConvNet: dilations must not be empty" },
        { "convnet-huge-dilation.json", "ConvNet: 1 + the sum of the dilations (16777217) exceeds" },
        { "convnet-short-weights.json", "ConvNet: expected 33 weights, got 10" },
        { "convnet-three-channels.json", "" },
        { "convnet-zero-variance.json", "ConvNet: batch norm gives a non-finite scale or offset" },
        { "linear-huge-field.json", "Params vector does not match expected size" },
        { "linear-many-channels.json", "Linear: in_channels and out_channels must be at most 256" },
        { "linear-negative-field.json", "Linear: receptive_field must not be negative (got -5)" },
        { "lstm-absurd-rate.json", "Model sample rate (1e+300) must be between 8000 and 768000 Hz" },
        { "lstm-short-weights.json", "LSTM: expected 39 weights, got 5" },
        { "lstm-wide-input.json", "LSTM: in_channels (3) must equal input_size (1)" },
        { "wavenet-three-channels.json", "" },
    };

    std::map<std::string, std::string> seen;
    for (const auto& entry : std::filesystem::directory_iterator (TQ_FUZZ_CORPUS_DIR))
    {
        std::ifstream file (entry.path(), std::ios::binary);
        std::ostringstream text;
        text << file.rdbuf();
        const auto document = tone::json::parse (text.str(), nullptr, false);
        const auto name = entry.path().filename().string();
        std::string outcome;
        try
        {
            auto model = tone::create_model_from_json (document);
            fuzzing::drive_model (*model, tone::charged_model_cost().multiply_adds());
        }
        catch (const std::exception& e)
        {
            outcome = e.what();
        }
        seen[name] = outcome;
    }

    ASSERT_EQ (seen.size(), expected.size());
    for (const auto& [name, message] : expected)
    {
        ASSERT_EQ (seen.count (name), 1u) << name;
        EXPECT_EQ (seen[name].substr (0, message.size()), message) << name << ": " << seen[name];
        EXPECT_EQ (seen[name].empty(), message.empty()) << name << ": " << seen[name];
    }
}

} // namespace
