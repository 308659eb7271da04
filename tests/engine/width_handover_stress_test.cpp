#include "engine/slimmable_wavenet/width_handover.h"

#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <thread>

namespace
{

using tone::slimmable_wavenet::WidthHandover;
using Choice = WidthHandover::Choice;

/** Remembers the choice it was built for; process writes it out, so the audio side touches the model. */
struct StandIn : public tone::DSP
{
    explicit StandIn (Choice c) : tone::DSP (1, 1, 48000.0), choice (std::move (c)) {}
    void process (double**, double** output, int) override { output[0][0] = choice[0]; }
    Choice choice;
};

// One thread requests widths (with many quick reverts), another swaps them in; afterwards the last request runs.
TEST (WidthHandoverStress, LastRequestWins)
{
    WidthHandover handover (std::make_unique<StandIn> (Choice { 4 }), Choice { 4 });
    std::atomic<bool> requests_done { false };
    Choice last;

    std::thread control ([&]
    {
        std::mt19937 random (7);
        for (int i = 0; i < 20000; ++i)
        {
            last = Choice { 1 + static_cast<int> (random() % 4) };
            handover.request (last, [] (const Choice& c) { return std::make_unique<StandIn> (c); });
        }
        requests_done.store (true);
    });

    double sample = 0.0;
    double* outputs[] = { &sample };
    while (! requests_done.load())
        handover.take_waiting().process (nullptr, outputs, 1);
    control.join();
    handover.take_waiting().process (nullptr, outputs, 1);

    EXPECT_EQ (handover.active_choice(), last);
    EXPECT_EQ (sample, last[0]);
    EXPECT_EQ (handover.waiting_model(), nullptr);
}

} // namespace
