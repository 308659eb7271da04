// The embedded captures against the held-out clip of tests/data/: every capture
// loads the way the processor loads it, the clip's captures stay within their
// ESR bars against the reference amplifiers, and the engine reproduces the
// trainer's own output, which proves that exporter and engine agree.

#include "engine/container/container_model.h"
#include "engine/loader/model_file.h"

#include "support/model_runs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace
{

using tone::json;
namespace fs = std::filesystem;

// Climbs from this source file through tests/engine and tests to the root, so moving the file to
// another depth breaks the paths. Data is read from the source tree at run time, not from the
// build directory.
const fs::path source_root = fs::path (__FILE__).parent_path().parent_path().parent_path();
const fs::path resources = source_root / "resources";
const fs::path test_data = source_root / "tests" / "data";

// Binary mode matters because the sample files also pass through here: translated line ends would
// change both the samples and the byte count that read_rows checks.
std::string read_file (const fs::path& path)
{
    std::ifstream in (path, std::ios::binary);
    if (! in)
        throw std::runtime_error ("cannot open " + path.string());
    return { std::istreambuf_iterator<char> (in), std::istreambuf_iterator<char>() };
}

// One decimal is printed even for whole settings, so amp 1 at setting 1 gives "Amp1-1.0". The
// result doubles as the file name in load_capture.
std::string capture_name (int amp, double setting)
{
    char text[32];
    std::snprintf (text, sizeof text, "Amp%d-%.1f", amp, setting);
    return text;
}

/** Loads a capture as the processor does: top-level keys only, no metadata, 48 kHz. */
std::unique_ptr<tone::DSP> load_capture (const std::string& name)
{
    const json document = json::parse (read_file (resources / (name + ".json")));
    if (document.at ("sample_rate").get<double>() != 48000.0)
        throw std::runtime_error (name + ": not a 48 kHz capture");
    tone::ModelFileData data;
    data.version = document.at ("version").get<std::string>();
    data.architecture = document.at ("architecture").get<std::string>();
    data.config = document.at ("config");
    data.weights = document.at ("weights").get<std::vector<float>>();
    data.expected_sample_rate = 48000.0;
    return tone::create_model (data);
}

/** Runs the model over the whole input after a reset (with prewarm), in blocks. */
std::vector<double> run (tone::DSP& model, const std::vector<double>& input, int block)
{
    // Resetting here lets one model serve several runs, since no state carries over from the run
    // before.
    model.reset (48000.0, block);
    return signals::run_model (model, input, { block });
}

// Energy of the error divided by energy of the reference: 0 is a perfect match, and a silent
// output scores 1. For reference {1, 1} and output {1, 0.9} it is 0.01 / 2 = 0.005. The reference
// must not be silent, as its energy is the divisor, and y must be at least as long.
double esr (const std::vector<double>& y, const std::vector<double>& reference)
{
    double error = 0.0, energy = 0.0;
    for (size_t t = 0; t < reference.size(); ++t)
    {
        error += (y[t] - reference[t]) * (y[t] - reference[t]);
        energy += reference[t] * reference[t];
    }
    return error / energy;
}

// Both maps are keyed by row name. The 16-bit rows hold the "input" signal beside the amplifier
// recordings, and the torch rows hold the trainer's output per capture.
struct Clip
{
    json description;
    std::map<std::string, std::vector<double>> pcm16_rows;
    std::map<std::string, std::vector<double>> torch_rows;
};

// Rows lie one after another, not interleaved, so sample t of row r is element r * frames + t.
// With 1000 frames of 16-bit samples, frame 2 of row 1 is element 1002 at byte 2004.
template <typename Sample>
std::map<std::string, std::vector<double>> read_rows (const json& part, size_t frames, double scale)
{
    const std::string bytes = read_file (test_data / part.at ("file").get<std::string>());
    const auto& names = part.at ("rows");
    // Every copy below relies on this check to stay inside the string.
    if (bytes.size() != names.size() * frames * sizeof (Sample))
        throw std::runtime_error ("unexpected size of " + part.at ("file").get<std::string>());
    std::map<std::string, std::vector<double>> rows;
    for (size_t r = 0; r < names.size(); ++r)
    {
        std::vector<double> row (frames);
        for (size_t t = 0; t < frames; ++t)
        {
            Sample s;
            // The bytes carry no alignment guarantee for Sample, so they are copied instead of
            // being read through a cast pointer.
            std::memcpy (&s, bytes.data() + (r * frames + t) * sizeof (Sample), sizeof (Sample));
            row[t] = static_cast<double> (s) * scale;
        }
        rows[names[r].get<std::string>()] = std::move (row);
    }
    return rows;
}

// Loaded on first use and then shared by the tests that need it. If loading throws, the static
// stays uninitialised and the next call tries again.
const Clip& clip()
{
    static const Clip loaded = [] {
        Clip c;
        c.description = json::parse (read_file (test_data / "capture_clip.json"));
        const auto& pcm = c.description.at ("pcm16");
        const auto& torch = c.description.at ("torch");
        // Dividing by 32768 maps -32768 to -1.0 and 32767 to just under 1.0. The torch rows are
        // already floating point and have a frame count of their own.
        c.pcm16_rows = read_rows<std::int16_t> (pcm, c.description.at ("frames").get<size_t>(), 1.0 / 32768.0);
        c.torch_rows = read_rows<float> (torch, torch.at ("frames").get<size_t>(), 1.0);
        return c;
    }();
    return loaded;
}

TEST (CaptureBank, EveryCaptureLoadsOnTheFixedShapeRoute)
{
    // Nineteen steps of 0.5 run from 1.0 to 10.0, which makes 38 captures for the two amps.
    for (int amp = 1; amp <= 2; ++amp)
        for (int step = 0; step < 19; ++step)
        {
            const std::string name = capture_name (amp, 1.0 + 0.5 * step);
            SCOPED_TRACE (name);
            const auto model = load_capture (name);
            // A failed ASSERT leaves the whole test, so captures after the first one that does not
            // load as a container go unchecked.
            ASSERT_NE (model, nullptr);
            auto* container = dynamic_cast<tone::container::ContainerModel*> (model.get());
            ASSERT_NE (container, nullptr);
            EXPECT_EQ (container->slim_boundaries(), std::vector<double> { 0.5 });
            EXPECT_EQ (container->prewarm_sample_count(), 6346);
            EXPECT_EQ (model->expected_sample_rate(), 48000.0);
        }
}

TEST (CaptureBank, ClipCapturesStayWithinTheirBars)
{
    const Clip& c = clip();
    const auto& input = c.pcm16_rows.at ("input");
    for (const auto& [name, reference] : c.pcm16_rows)
    {
        if (name == "input")
            continue;
        SCOPED_TRACE (name);
        // The first four characters, such as "Amp1" of "Amp1-1.0", select the bar, so all settings
        // of an amp share one. This holds while amp numbers have a single digit.
        const double bar = c.description.at ("esr_bar").at (name.substr (0, 4)).get<double>();
        const auto model = load_capture (name);
        const double e = esr (run (*model, input, 512), reference);
        EXPECT_LE (e, bar);
        // The engine reaches what the trainer measured on the same clip.
        EXPECT_NEAR (e, c.description.at ("measured").at (name).at ("esr_8ch").get<double>(), 1e-4);
    }
}

TEST (CaptureBank, EngineMatchesTheTrainerOutput)
{
    const Clip& c = clip();
    const auto& full_input = c.pcm16_rows.at ("input");
    for (const auto& [name, expected] : c.torch_rows)
    {
        // A torch row may be shorter than the clip, so the model gets just the matching opening
        // stretch. A row longer than the clip would read past its end.
        const std::vector<double> input (full_input.begin(), full_input.begin() + static_cast<long> (expected.size()));
        const double rms = signals::rms (expected);
        const auto model = load_capture (name);
        // The output must not depend on how the input is cut up, so each block size is held to the
        // same limit.
        for (int block : { 64, 512, 4096 })
        {
            SCOPED_TRACE (name + ", blocks of " + std::to_string (block));
            const auto y = run (*model, input, block);
            double worst = 0.0;
            for (size_t t = 0; t < expected.size(); ++t)
                worst = std::max (worst, std::abs (y[t] - expected[t]));
            // The limit applies to the single worst sample, scaled by the loudness of the row: at
            // an RMS of 0.1 no sample may be off by more than 1e-5.
            EXPECT_LE (worst, 1e-4 * rms);
        }
    }
}

} // namespace
