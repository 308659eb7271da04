#pragma once

#include "engine/base/dsp.h"

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

namespace tone::slimmable_wavenet
{

/** Hands models of a new channel choice from a control thread to the audio thread.

    The audio thread only exchanges pointers: it takes the waiting model with one atomic exchange and parks
    the model it replaces on a retired list, which the control side frees on its next call. It never
    allocates, frees or locks. The last choice requested is always the one that ends up running. */
class WidthHandover
{
public:
    using Choice = std::vector<int>;
    /** Builds (and sizes) the model of a choice on the control thread. */
    using Builder = std::function<std::unique_ptr<DSP> (const Choice&)>;

    WidthHandover (std::unique_ptr<DSP> initial_model, Choice initial_choice);
    ~WidthHandover();

    WidthHandover (const WidthHandover&) = delete;
    WidthHandover& operator= (const WidthHandover&) = delete;

    /** Control side: makes choice the one that ends up running, building a model only when none of that
        choice runs or waits. A build that throws leaves the handover as it was. May overlap take_waiting. */
    void request (const Choice& choice, const Builder& build);

    /** Control side: frees the models the audio thread has retired. */
    void free_retired();

    /** Audio side: swaps in the waiting model, if any, and returns the model to run. */
    DSP& take_waiting() noexcept;

    /** The running model. Not while take_waiting may run. */
    DSP& active_model() noexcept { return *active->model; }
    /** The choice of the running model. Not while take_waiting may run. */
    const Choice& active_choice() const noexcept { return active->channels; }
    /** The model waiting for the audio thread, or null. */
    DSP* waiting_model() const noexcept;
    /** The last choice requested. Control side. */
    const Choice& requested_choice() const noexcept { return requested; }

    /** Calls fn on the running model, then on the waiting one. Not while take_waiting may run. */
    void for_each_model (const std::function<void (DSP&)>& fn);

private:
    struct StagedSlimModel
    {
        std::unique_ptr<DSP> model;
        Choice channels;
        StagedSlimModel* next_retired = nullptr;
    };

    static void free_list (StagedSlimModel* head) noexcept;

    StagedSlimModel* active;                          // owned; replaced by the audio thread only
    std::atomic<StagedSlimModel*> staged { nullptr }; // owned; control -> audio
    std::atomic<StagedSlimModel*> retired { nullptr }; // owned list; audio -> control

    // Control side only.
    Choice requested;
    Choice running_if_withdrawn; // what runs when the waiting model is taken back before the audio thread sees it
};

} // namespace tone::slimmable_wavenet
