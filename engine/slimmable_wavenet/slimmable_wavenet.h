#pragma once

#include "engine/base/dsp.h"
#include "engine/base/model_config.h"
#include "engine/loader/registry.h"
#include "engine/base/slimmable_model.h"
#include "engine/wavenet/wavenet_config.h"
#include "slim_widths.h"
#include "width_handover.h"

#include <memory>
#include <vector>

namespace tone::slimmable_wavenet
{

/** A WaveNet configuration that asks for channel slimming, kept whole until create. */
struct SlimmableWavenetConfig : public ModelConfig
{
    json config;
    double expected_sample_rate = -1.0;

    /** Reads the settings and allowed widths and builds the model at full width, at the rate given here. */
    std::unique_ptr<DSP> create (std::vector<float> weights, double expected_sample_rate) override;
};

/** The slimmable route of the "WaveNet" parser: keeps a copy of the configuration and the rate. */
std::unique_ptr<ModelConfig> create_slimmable_wavenet_config (const json& config, double expected_sample_rate);

/** A WaveNet whose layer arrays can run with fewer channels, chosen by a slim value.

    Every width is an ordinary WaveNet built from the first rows and columns of the full weights. A new
    width is built, sized and prewarmed on the thread that calls set_slim_value, and process swaps it in
    at the start of its next block without a lock, an allocation or a free. Only process may overlap
    set_slim_value; reset, set_max_buffer_size, set_prewarm_on_reset, prewarm and set_slim_value must not
    run at the same time as each other. */
class SlimmableWavenet : public DSP, public SlimmableModel
{
public:
    /** Checks the allowed lists and builds the full width (which checks the weight count); throws
        std::runtime_error with the failing condition. */
    SlimmableWavenet (std::vector<wavenet::LayerArrayParams> layer_arrays, AllowedChannels per_array_allowed_channels, int in_channels,
                      float head_scale, bool with_head, json condition_dsp_config, std::vector<float> weights, double expected_sample_rate);

    /** Prewarms the running width and the one waiting, if any. */
    void prewarm() override;
    /** Swaps in a waiting width, then runs the active one. */
    void process (double** input, double** output, int num_frames) override;
    /** Resets the running and the waiting width, and remembers rate and size for later widths. */
    void reset (double sample_rate, int max_buffer_size) override;
    /** Sets the flag of this model, of its running and waiting widths and of later ones. */
    void set_prewarm_on_reset (bool should_prewarm) override;
    /** Sizes the running and the waiting width, and remembers the size for later widths. */
    void set_max_buffer_size (int size) override;

    /** Chooses every array's width for the value (clamped to [0, 1]; NaN is the full width) and builds it
        when it is new. A failed build throws and leaves the widths as they were. */
    void set_slim_value (double value) override;
    std::vector<double> slim_boundaries() override;

    /** The channel count of every array of the running width. Not while process may run. */
    const std::vector<int>& get_active_channels() const noexcept { return handover->active_choice(); }
    /** The running width. Not while process may run. */
    DSP& get_active_model() noexcept { return handover->active_model(); }
    /** The width waiting for the next process, or null. */
    DSP* get_waiting_model() const noexcept { return handover->waiting_model(); }

private:
    std::vector<int> full_channels() const;
    std::unique_ptr<DSP> build_sliced_wavenet (const std::vector<int>& choice) const;
    /** A new width, sized (and prewarmed when reset ran) like the running one. */
    std::unique_ptr<DSP> build_sized_width (const std::vector<int>& choice) const;

    std::vector<wavenet::LayerArrayParams> layer_arrays;
    AllowedChannels per_array_allowed_channels;
    int wavenet_in_channels;
    float head_scale;
    json condition_dsp_config;
    std::vector<float> weights;
    std::unique_ptr<WidthHandover> handover;
    int stored_max_buffer_size = 0;
    double stored_sample_rate = 0.0;
    bool was_reset = false;
};

} // namespace tone::slimmable_wavenet
