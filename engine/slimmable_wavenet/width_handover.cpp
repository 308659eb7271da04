#include "width_handover.h"

#include <utility>

namespace tone::slimmable_wavenet
{

static_assert (std::atomic<void*>::is_always_lock_free, "the audio thread's handover must not lock");

WidthHandover::WidthHandover (std::unique_ptr<DSP> initial_model, Choice initial_choice)
    : active (new StagedSlimModel { std::move (initial_model), initial_choice }),
      requested (initial_choice),
      running_if_withdrawn (std::move (initial_choice))
{
}

WidthHandover::~WidthHandover()
{
    delete active;
    delete staged.exchange (nullptr);
    free_retired();
}

void WidthHandover::free_list (StagedSlimModel* head) noexcept
{
    while (head != nullptr)
        delete std::exchange (head, head->next_retired);
}

void WidthHandover::free_retired()
{
    free_list (retired.exchange (nullptr, std::memory_order_acquire));
}

void WidthHandover::request (const Choice& choice, const Builder& build)
{
    free_retired();
    if (choice == requested)
        return; // running or on its way

    std::unique_ptr<StagedSlimModel> fresh;
    if (choice != running_if_withdrawn)
        fresh.reset (new StagedSlimModel { build (choice), choice });

    std::unique_ptr<StagedSlimModel> withdrawn (staged.exchange (nullptr, std::memory_order_acq_rel));
    if (withdrawn == nullptr)
        running_if_withdrawn = requested; // the audio thread took the last request (or none was waiting)

    if (choice == running_if_withdrawn)
    {
        // Back to what runs now: the withdrawn model is dropped and nothing is built.
        requested = choice;
        return;
    }

    if (fresh == nullptr)
        fresh.reset (new StagedSlimModel { build (choice), choice }); // the revert came too late: build it again

    staged.store (fresh.release(), std::memory_order_release);
    requested = choice;
}

DSP& WidthHandover::take_waiting() noexcept
{
    if (auto* incoming = staged.exchange (nullptr, std::memory_order_acq_rel))
    {
        // Pushed onto the retired list; the control side only ever takes the whole list, so a retry
        // happens only when it has just done so.
        auto* previous = std::exchange (active, incoming);
        previous->next_retired = retired.load (std::memory_order_relaxed);
        while (! retired.compare_exchange_weak (previous->next_retired, previous, std::memory_order_release, std::memory_order_relaxed))
        {
        }
    }
    return *active->model;
}

DSP* WidthHandover::waiting_model() const noexcept
{
    auto* waiting = staged.load (std::memory_order_acquire);
    return waiting != nullptr ? waiting->model.get() : nullptr;
}

void WidthHandover::for_each_model (const std::function<void (DSP&)>& fn)
{
    fn (*active->model);
    if (auto* waiting = staged.load (std::memory_order_acquire))
        fn (*waiting->model);
}

} // namespace tone::slimmable_wavenet
