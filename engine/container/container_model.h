#pragma once

#include "engine/base/dsp.h"
#include "engine/base/model_config.h"
#include "engine/loader/registry.h"
#include "engine/base/slimmable_model.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

namespace tone::container
{

/** One model of a container and the slim values it serves. */
struct Submodel
{
    /** Serves slim values from the previous entry's max_value (inclusive) up to this one (exclusive). */
    double max_value = 1.0;
    std::unique_ptr<DSP> model;
};

/** The parsed "SlimmableContainer" configuration; the sub-models are built by create. */
struct ContainerConfig : public ModelConfig
{
    /** The document's "config", read in place: a copy would hold every sub-model's weights once more. */
    const json* config = nullptr;
    double expected_sample_rate = -1.0;

    std::unique_ptr<DSP> create (std::vector<float> weights, double expected_sample_rate) override;
};

/** Several sizes of one model, of which one (the last, unless slimmed) runs. */
class ContainerModel : public DSP, public SlimmableModel
{
public:
    /** Throws std::runtime_error for an empty, unsorted or mismatched set of sub-models. */
    ContainerModel (std::vector<Submodel>&& submodels, double expected_sample_rate);

    void prewarm() override;
    void process (double** input, double** output, int num_frames) override;
    int prewarm_sample_count() override;
    /** Sizes and prewarms the active sub-model only. */
    void reset (double sample_rate, int max_buffer_size) override;
    void set_prewarm_on_reset (bool should_prewarm) override;
    /** Sizes the active sub-model too (a model nested as a condition model is sized only this way). */
    void set_max_buffer_size (int size) override;

    void set_slim_value (double value) override;
    std::vector<double> slim_boundaries() override;

    /** The first sub-model whose max_value exceeds the value; the last one otherwise (NaN included). */
    std::size_t submodel_index_for (double value) const;

    std::size_t get_active_index() const noexcept { return active_index.load(); }
    const std::vector<Submodel>& get_submodels() const noexcept { return submodels; }

private:
    std::vector<Submodel> submodels;
    std::atomic<std::size_t> active_index { 0 };
    std::mutex switch_mutex;
};

/** The parser registered as "SlimmableContainer": keeps a reference to the configuration, which must outlive the
    call to create, and checks nothing. */
std::unique_ptr<ModelConfig> make_container_config (const json& config, double expected_sample_rate);

} // namespace tone::container
