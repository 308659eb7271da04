/*
 * Runs one slimmable model from two threads at once: a control thread requests widths while the
 * test's own thread processes blocks until the requests end. The requested value is shared with
 * the checks through a plain variable, and the end of the requests through an atomic flag. After
 * the join one more block is processed, and the checks then read the final state.
 */
#include "engine/loader/model_file.h"
#include "engine/slimmable_wavenet/slim_widths.h"
#include "engine/slimmable_wavenet/slimmable_wavenet.h"

#include "support/model_fixtures.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <random>
#include <thread>

namespace
{

using tone::slimmable_wavenet::SlimmableWavenet;

// A control thread changes the width in a loop while the audio thread processes; afterwards the last
// requested width runs.
TEST (SlimmableWavenetStress, SetSlimValueAgainstProcess)
{
    fixtures::WavenetArray first, second;
    first.slimmable = fixtures::slice_channels ({ 1, 2, 4 });
    second.input_size = 4;
    second.slimmable = fixtures::slice_channels ({ 2, 4 });
    first.head_size = 4;
    const std::vector<fixtures::WavenetArray> arrays { first, second };
    auto owned = tone::create_model_from_json (
        fixtures::wavenet_document (fixtures::wavenet_config (arrays), fixtures::random_wavenet_weights (fixtures::wavenet_weight_count (arrays), 11)));
    auto& model = dynamic_cast<SlimmableWavenet&> (*owned);
    model.reset (48000.0, 32);

    std::atomic<bool> requests_done { false };
    // Not atomic: the control thread alone writes it while running, and the join orders those
    // writes before the read below.
    double last_value = 1.0;
    std::thread control ([&]
    {
        std::mt19937 random (3);
        const double values[] = { 0.0, 0.4, 0.5, 0.8, 1.0 };
        for (int i = 0; i < 400; ++i)
        {
            last_value = values[random() % 5];
            model.set_slim_value (last_value);
        }
        requests_done.store (true);
    });

    std::vector<double> in (32, 0.2), out (32);
    double* inputs[] = { in.data() };
    double* outputs[] = { out.data() };
    bool finite = true;
    while (! requests_done.load())
    {
        model.process (inputs, outputs, 32);
        finite = finite && std::isfinite (out[31]);
    }
    control.join();
    // Takes over a request made after the loop's last block; without it a model could still be
    // waiting here.
    model.process (inputs, outputs, 32);

    EXPECT_TRUE (finite);
    EXPECT_EQ (model.get_waiting_model(), nullptr);
    EXPECT_EQ (model.get_active_channels(), tone::slimmable_wavenet::channels_for_slim_value ({ { 1, 2, 4 }, { 2, 4 } }, { 4, 4 }, last_value));
}

} // namespace
