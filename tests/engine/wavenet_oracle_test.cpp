// The general WaveNet against the fixed-shape fast path on every sub-model of the embedded captures:
// the same document, with its activation list written as one object, fails the fixed-shape test and
// takes the general route, and must produce the fast path's output.

#include "engine/loader/model_file.h"
#include "engine/wavenet/wavenet_model.h"

#include "support/model_fixtures.h"
#include "support/model_runs.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{

using tone::json;

TEST (WaveNetOracle, EveryCaptureSubModelMatchesTheFastPath)
{
    const auto signal = signals::noisy_sine (4000, 17);
    // No block is longer than the 256 frames both models are reset for. The lengths run from 1 to
    // 256, so the two routes must also agree across irregular block edges.
    const std::vector<int> blocks { 1, 77, 256, 3, 128, 200, 255, 17 };
    int compared = 0;
    for (int amp = 1; amp <= 2; ++amp)
        for (int step = 0; step < 19; ++step)
        {
            const json capture = fixtures::embedded_capture (amp, step);
            for (const auto& submodel : capture.at ("config").at ("submodels"))
            {
                const json& fast_document = submodel.at ("model");
                json general_document = fast_document;
                auto& array = general_document["config"]["layers"][0];
                // The first entry, copied out of the list it replaces, now stands for the whole
                // list. Only the copied document changes; fast_document stays as embedded.
                array["activation"] = json (array.at ("activation").at (0));

                const auto fast = tone::create_model_from_json (fast_document);
                const auto general = tone::create_model_from_json (general_document);
                // The casts prove that the two documents really took different routes; without
                // them one route could be compared with itself and pass.
                ASSERT_NE (dynamic_cast<tone::wavenet::WaveNet*> (general.get()), nullptr);
                ASSERT_EQ (dynamic_cast<tone::wavenet::WaveNet*> (fast.get()), nullptr);
                EXPECT_EQ (fast->prewarm_sample_count(), 6346);
                EXPECT_EQ (general->prewarm_sample_count(), 6347);

                fast->reset (48000.0, 256);
                general->reset (48000.0, 256);
                const auto expected = signals::run_model (*fast, signal, blocks);
                const auto actual = signals::run_model (*general, signal, blocks);

                // The tolerance scales with the signal: an RMS of 0.1 allows an error of 1e-6. The
                // floor below keeps two silent outputs from counting as agreement.
                const double tolerance = 1e-5 * signals::rms (expected);
                ASSERT_GT (signals::rms (expected), 1e-4);
                double worst = 0.0;
                for (size_t t = 0; t < signal.size(); ++t)
                    worst = std::max (worst, std::fabs (actual[t] - expected[t]));
                EXPECT_LE (worst, tolerance) << "amp " << amp << " step " << step << " channels "
                                             << fast_document.at ("config").at ("layers").at (0).at ("channels");
                ++compared;
            }
        }
    // 2 amplifiers x 19 settings x 2 sub-models = 76; an empty or shortened submodels list would
    // otherwise pass unnoticed.
    EXPECT_EQ (compared, 76);
}

} // namespace
