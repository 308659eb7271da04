#include "engine/slimmable_wavenet/width_handover.h"

#include "support/allocation_counter.h"
#include "support/lock_counter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <stdexcept>

namespace
{

using tone::slimmable_wavenet::WidthHandover;
using Choice = WidthHandover::Choice;

/** Remembers the choice it was built for. */
struct StandIn : public tone::DSP
{
    explicit StandIn (Choice c) : tone::DSP (1, 1, 48000.0), choice (std::move (c)) {}
    Choice choice;
};

Choice choice_of (tone::DSP& model) { return static_cast<StandIn&> (model).choice; }

/** A builder that counts its builds. */
struct CountingBuilder
{
    int builds = 0;
    bool fail = false;

    WidthHandover::Builder builder()
    {
        return [this] (const Choice& c) -> std::unique_ptr<tone::DSP>
        {
            if (fail)
                throw std::runtime_error ("build failed");
            ++builds;
            return std::make_unique<StandIn> (c);
        };
    }
};

TEST (WidthHandover, RequestsBuildOnlyWhatIsNeeded)
{
    const Choice full { 8 }, half { 4 }, quarter { 2 };
    WidthHandover handover (std::make_unique<StandIn> (full), full);
    CountingBuilder counting;
    const auto build = counting.builder();

    handover.request (full, build); // already running
    EXPECT_EQ (counting.builds, 0);
    EXPECT_EQ (handover.waiting_model(), nullptr);

    handover.request (half, build);
    handover.request (half, build); // on its way
    EXPECT_EQ (counting.builds, 1);
    ASSERT_NE (handover.waiting_model(), nullptr);
    EXPECT_EQ (choice_of (*handover.waiting_model()), half);

    handover.request (full, build); // back before the audio thread saw it: dropped, nothing built
    EXPECT_EQ (counting.builds, 1);
    EXPECT_EQ (handover.waiting_model(), nullptr);
    EXPECT_EQ (choice_of (handover.take_waiting()), full);

    handover.request (half, build);
    handover.request (quarter, build); // replaces the waiting one
    EXPECT_EQ (counting.builds, 3);
    EXPECT_EQ (choice_of (handover.take_waiting()), quarter);
    EXPECT_EQ (handover.active_choice(), quarter);
}

TEST (WidthHandover, RevertAfterTheSwapIsNotLost)
{
    // a runs, b is requested and taken by the audio thread, then a is requested again: a must end up running.
    const Choice a { 8 }, b { 4 };
    WidthHandover handover (std::make_unique<StandIn> (a), a);
    CountingBuilder counting;

    handover.request (b, counting.builder());
    EXPECT_EQ (choice_of (handover.take_waiting()), b);
    handover.request (a, counting.builder());
    EXPECT_EQ (counting.builds, 2);
    EXPECT_EQ (choice_of (handover.take_waiting()), a);
    EXPECT_EQ (handover.requested_choice(), a);
}

TEST (WidthHandover, FailedBuildChangesNothing)
{
    const Choice a { 8 }, b { 4 }, c { 2 };
    WidthHandover handover (std::make_unique<StandIn> (a), a);
    CountingBuilder counting;
    handover.request (b, counting.builder());
    tone::DSP* waiting = handover.waiting_model();

    counting.fail = true;
    EXPECT_THROW (handover.request (c, counting.builder()), std::runtime_error);
    EXPECT_EQ (handover.waiting_model(), waiting);
    EXPECT_EQ (handover.requested_choice(), b);

    // A revert whose rebuild fails leaves the width the audio thread already runs.
    EXPECT_EQ (choice_of (handover.take_waiting()), b);
    EXPECT_THROW (handover.request (a, counting.builder()), std::runtime_error);
    EXPECT_EQ (handover.requested_choice(), b);
    EXPECT_EQ (choice_of (handover.take_waiting()), b);

    counting.fail = false;
    handover.request (a, counting.builder());
    EXPECT_EQ (choice_of (handover.take_waiting()), a);
}

TEST (WidthHandover, AudioSideNeitherAllocatesNorFreesNorLocks)
{
    {
        // What the counters catch: an atomic exchange of a shared pointer locks, dropping the old one frees.
        auto shared = std::make_shared<int> (1);
        auto other = std::make_shared<int> (2);
        fixtures::AllocationCounter allocations;
        fixtures::LockCounter locks;
        std::atomic_exchange (&shared, std::shared_ptr<int>()).reset();
        other.reset();
        EXPECT_GT (locks.count(), 0u);
        EXPECT_EQ (allocations.free_count(), 2u);
    }

    const Choice a { 8 }, b { 4 };
    WidthHandover handover (std::make_unique<StandIn> (a), a);
    CountingBuilder counting;

    for (bool pending : { false, true })
    {
        if (pending)
            handover.request (b, counting.builder());
        fixtures::AllocationCounter allocations;
        fixtures::LockCounter locks;
        handover.take_waiting();
        EXPECT_EQ (allocations.count(), 0u) << pending;
        EXPECT_EQ (allocations.free_count(), 0u) << pending;
        EXPECT_EQ (locks.count(), 0u) << pending;
    }
    EXPECT_EQ (handover.active_choice(), b);

    // The replaced model is freed by the next control call, not by the audio thread.
    std::weak_ptr<int> probe;
    {
        auto marker = std::make_shared<int> (0);
        probe = marker;
        struct Holder : StandIn
        {
            Holder (Choice c, std::shared_ptr<int> m) : StandIn (std::move (c)), held (std::move (m)) {}
            std::shared_ptr<int> held;
        };
        handover.request (a, [&] (const Choice& c) { return std::make_unique<Holder> (c, marker); });
    }
    handover.take_waiting();
    handover.request (b, counting.builder());
    handover.take_waiting();
    EXPECT_FALSE (probe.expired()); // retired, not yet freed
    handover.free_retired();
    EXPECT_TRUE (probe.expired());
}

} // namespace
