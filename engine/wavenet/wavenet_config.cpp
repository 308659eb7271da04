/*
 * Turns the JSON of a WaveNet into checked parameter structs and estimates what running the model
 * costs. parse_wavenet_config is the entry: it builds the optional condition model, reads each
 * entry of "layers" through read_layer_array, and last reads the post-stack head, which needs the
 * final array's head_size. The readers deal mainly with the shape of the JSON and its list
 * lengths, while the LayerArrayParams constructor checks ranges, so parameters built in code meet
 * the same limits. wavenet_cost works from these structs and mirrors what the layers allocate and
 * compute, so the two have to change together.
 */
#include "wavenet_config.h"

#include "engine/layers/dilated_conv1d.h"
#include "engine/loader/json_read.h"
#include "engine/loader/model_file.h"

#include <climits>
#include <stdexcept>

namespace tone::wavenet
{
namespace
{

/** The fixed cost of one WaveNet layer or head convolution a frame: a 1-channel layer takes about as long as 240
    multiply-adds of the dense model, 320 with head1x1 (bench/model_cost_bench.cpp); its objects with their
    allocator overhead take about 1090 bytes. */
constexpr StepCost layer_step { 384, 1152 };

/** What a gated or blended layer adds a frame per bottleneck channel: the second activation and the product
    (about 340 multiply-adds of the dense model at 1 channel, 130 more per further channel). */
constexpr long long gate_channel_multiply_adds = 192;

void check_at_least (int value, int minimum, const std::string& key)
{
    if (value < minimum)
        throw std::invalid_argument ("LayerArrayParams: " + key + " (" + std::to_string (value) + ") must be at least " + std::to_string (minimum));
}

void check_list_size (size_t dilations, size_t other, const char* name)
{
    if (other != dilations)
        throw std::invalid_argument ("LayerArrayParams: dilations size (" + std::to_string (dilations) + ") must match " + name + " size ("
                                     + std::to_string (other) + ")");
}

/** A key that counts as absent when it holds null. */
bool has_value (const json& object, const char* key)
{
    return object.contains (key) && ! object.at (key).is_null();
}

// Two parallel lists with one entry per layer. A plain layer still gets an entry in secondary,
// because LayerArrayParams requires every list to be as long as dilations; Layer does not read it
// when the mode is none.
struct Gating
{
    std::vector<GatingMode> modes;
    std::vector<ActivationConfig> secondary;
};

/** Reads "gating_mode" (wins when present), else the legacy "gated" switch, else every layer plain. */
Gating read_gating (const json& layer_array, size_t layers, const std::string& prefix)
{
    Gating gating;
    const ActivationConfig placeholder;
    const bool has_secondary = has_value (layer_array, "secondary_activation");
    // Stays null when the key is missing or null, so the is_array tests below are false without a
    // further check.
    const json secondary = has_secondary ? layer_array.at ("secondary_activation") : json();

    if (has_value (layer_array, "gating_mode"))
    {
        const auto& modes = layer_array.at ("gating_mode");
        if (modes.is_array())
        {
            for (const auto& mode : modes)
            {
                gating.modes.push_back (parse_gating_mode (mode.get<std::string>()));
                if (gating.modes.back() == GatingMode::none)
                    gating.secondary.push_back (placeholder);
                else if (! has_secondary)
                    gating.secondary.push_back (ActivationConfig());
                else if (secondary.is_array())
                {
                    // position counts the modes read so far, this one included, so entries are
                    // matched by layer and not by gated layer. For modes none, gated the second
                    // entry is used and the first is never parsed. For gated, none, gated with two
                    // entries, the third mode finds 2 < 3 and throws.
                    const size_t position = gating.modes.size();
                    if (secondary.size() < position)
                        throw std::runtime_error (prefix + ": secondary_activation array size must be at least " + std::to_string (position));
                    gating.secondary.push_back (parse_activation_config (secondary.at (position - 1)));
                }
                else
                    gating.secondary.push_back (parse_activation_config (secondary));
            }
            if (gating.modes.size() != layers)
                throw std::runtime_error (prefix + ": gating_mode array size (" + std::to_string (gating.modes.size()) + ") must match dilations size ("
                                          + std::to_string (layers) + ")");
            // The loop checks the list only where a layer needs an entry. Modes gated, none with a
            // single secondary entry get through it and are refused here, as is a list that is too
            // long.
            if (secondary.is_array() && secondary.size() != layers)
                throw std::runtime_error (prefix + ": secondary_activation array size (" + std::to_string (secondary.size())
                                          + ") must match dilations size (" + std::to_string (layers) + ")");
            return gating;
        }

        const GatingMode mode = parse_gating_mode (modes.get<std::string>());
        // One mode for the whole array: the secondary activation is parsed once and repeated for
        // each layer. With mode none it is not parsed at all, so its content cannot cause an
        // error.
        const ActivationConfig second = mode == GatingMode::none ? placeholder
                                        : has_secondary          ? parse_activation_config (secondary)
                                                                 : ActivationConfig();
        return { std::vector<GatingMode> (layers, mode), std::vector<ActivationConfig> (layers, second) };
    }

    // The legacy switch gives each layer the default secondary activation; a
    // "secondary_activation" key is not consulted on this path. A missing, null or false "gated"
    // falls through to plain layers.
    if (has_value (layer_array, "gated") && layer_array.at ("gated").get<bool>())
        return { std::vector<GatingMode> (layers, GatingMode::gated), std::vector<ActivationConfig> (layers, ActivationConfig()) };
    return { std::vector<GatingMode> (layers, GatingMode::none), std::vector<ActivationConfig> (layers, placeholder) };
}

std::vector<int> read_kernel_sizes (const json& layer_array, size_t layers, const std::string& prefix)
{
    // Tests for the key itself, unlike has_value: a null kernel_size counts as given, so it
    // conflicts with kernel_sizes instead of being ignored.
    const bool single = layer_array.contains ("kernel_size");
    const bool list = layer_array.contains ("kernel_sizes");
    if (single && list)
        throw std::runtime_error (prefix + ": only one of kernel_size (int) or kernel_sizes (array) may be provided");
    // One size is repeated for each layer: kernel_size 3 with four dilations becomes 3, 3, 3, 3.
    if (single)
        return std::vector<int> (layers, read_int (layer_array.at ("kernel_size"), "kernel_size"));
    if (! list)
        throw std::runtime_error (prefix + ": either kernel_size (int) or kernel_sizes (array) must be provided");
    const auto& sizes = layer_array.at ("kernel_sizes");
    if (! sizes.is_array())
        throw std::runtime_error (prefix + ": kernel_sizes must be an array");
    if (sizes.size() != layers)
        throw std::runtime_error (prefix + ": kernel_sizes array size (" + std::to_string (sizes.size()) + ") must match dilations size ("
                                  + std::to_string (layers) + ")");
    return read_int_array (sizes, "kernel_sizes");
}

std::vector<ActivationConfig> read_activations (const json& setting, size_t layers, const std::string& prefix)
{
    // Anything but an array is taken as one activation shared by all layers; an array must hold
    // exactly one entry per layer.
    if (! setting.is_array())
        return std::vector<ActivationConfig> (layers, parse_activation_config (setting));
    if (setting.size() != layers)
        throw std::runtime_error (prefix + ": activation array size (" + std::to_string (setting.size()) + ") must match dilations size ("
                                  + std::to_string (layers) + ")");
    std::vector<ActivationConfig> configs;
    for (const auto& entry : setting)
        configs.push_back (parse_activation_config (entry));
    return configs;
}

// Reads one entry of "layers". index serves only the error messages, so a failure names the array
// it came from. Ranges such as channels >= 1 are mostly left to the LayerArrayParams constructor
// called at the end, whose messages do not carry the index.
LayerArrayParams read_layer_array (json a, size_t index)
{
    // `a` is a copy: operator[] yields null for a missing key, so a missing required integer fails with the
    // JSON library's type error.
    const std::string prefix = "Layer array " + std::to_string (index);

    const int groups_input = read_int (a, "groups_input", 1);
    const int groups_input_mixin = read_int (a, "groups_input_mixin", 1);
    const int channels = read_int (a["channels"], "channels");
    // Defaults to the channel count, which is also the only bottleneck that Layer accepts when
    // layer1x1 is off. channels therefore has to be read first.
    const int bottleneck = read_int (a, "bottleneck", channels);

    Layer1x1Params layer1x1;
    // Once the key is present, both "active" and "groups" are required, even for an inactive
    // layer1x1. A null setting also counts as present and fails when "active" is read as a bool.
    if (a.contains ("layer1x1"))
    {
        auto& setting = a["layer1x1"];
        layer1x1.active = setting["active"].get<bool>();
        layer1x1.groups = read_int (setting["groups"], "groups");
    }

    const int input_size = read_int (a["input_size"], "input_size");
    const int condition_size = read_int (a["condition_size"], "condition_size");

    int head_size = 0;
    // The legacy keys carry no kernel size, so on that path this 1 stays and the head convolution
    // looks back 1 - 1 = 0 frames.
    int head_kernel_size = 1;
    bool head_bias = false;
    // A "head" object wins over the legacy keys, which are then not read. A null "head" counts as
    // absent and leads to them.
    if (has_value (a, "head"))
    {
        const auto& head = a.at ("head");
        if (! head.is_object())
            throw std::runtime_error (prefix + ": 'head' must be a JSON object");
        head_size = read_int (head.at ("out_channels"), "out_channels");
        head_kernel_size = read_int (head.at ("kernel_size"), "kernel_size");
        if (head_kernel_size < 1)
            throw std::runtime_error (prefix + ": head.kernel_size must be >= 1");
        head_bias = head.at ("bias").get<bool>();
    }
    else
    {
        if (! a.contains ("head_size"))
            throw std::runtime_error (prefix + ": expected 'head' object with out_channels, kernel_size, and bias, or legacy 'head_size' and 'head_bias'");
        head_size = read_int (a.at ("head_size"), "head_size");
        head_bias = a.at ("head_bias").get<bool>();
    }

    check_channel_count (head_size, prefix.c_str(), "head_size");

    auto dilations = read_int_array (a["dilations"], "dilations");
    // The number of dilations sets the number of layers. The kernel sizes, activations and gating
    // read next are spread over this count or checked against it, so dilations must be read before
    // them.
    const size_t layers = dilations.size();
    auto kernel_sizes = read_kernel_sizes (a, layers, prefix);
    auto activations = read_activations (a["activation"], layers, prefix);
    auto gating = read_gating (a, layers, prefix);

    Head1x1Params head1x1 { false, channels, 1 };
    if (a.contains ("head1x1"))
    {
        auto& setting = a["head1x1"];
        head1x1.active = setting["active"].get<bool>();
        head1x1.out_channels = read_int (setting["out_channels"], "out_channels");
        head1x1.groups = read_int (setting["groups"], "groups");
    }

    // Filled in film_sites order, the order in which the LayerArrayParams constructor assigns the
    // entries to its members.
    FiLMSettings films;
    const auto sites = film_sites<LayerArrayParams>();
    for (size_t i = 0; i < film_site_count; ++i)
        films[i] = parse_film_params (a, sites[i].key);

    // Finds the site by its member pointer, so the check does not depend on its position in the
    // list. Layer refuses the same combination when it is built; refusing it here gives an error
    // that names the layer array.
    for (size_t i = 0; i < film_site_count; ++i)
        if (sites[i].member == &LayerArrayParams::layer1x1_post_film && films[i].active && ! layer1x1.active)
            throw std::runtime_error (prefix + ": layer1x1_post_film cannot be active when layer1x1.active is false");

    return LayerArrayParams (input_size, condition_size, head_size, head_kernel_size, channels, bottleneck, std::move (kernel_sizes),
                             std::move (dilations), std::move (activations), std::move (gating.modes), head_bias, groups_input,
                             groups_input_mixin, layer1x1, head1x1, std::move (gating.secondary), films);
}

// Reads the head that follows the last layer array. Its input width always comes from
// last_head_size; "in_channels" is optional and serves only as a cross-check. The hidden width
// "channels" is not range-checked here but by the PostStackHead constructor.
PostStackHeadParams read_post_stack_head (const json& head, int last_head_size)
{
    PostStackHeadParams params;
    if (has_value (head, "in_channels"))
    {
        const int in = read_int (head.at ("in_channels"), "in_channels");
        if (in != last_head_size)
            throw std::runtime_error ("WaveNet config: head.in_channels (" + std::to_string (in) + ") must equal last layer's head_size ("
                                      + std::to_string (last_head_size) + ")");
    }
    params.in_channels = last_head_size;
    params.channels = read_int (head.at ("channels"), "channels");
    params.out_channels = read_int (head.at ("out_channels"), "out_channels");
    check_channel_count (params.out_channels, "WaveNet", "head.out_channels");
    params.kernel_sizes = read_int_array (head.at ("kernel_sizes"), "kernel_sizes");
    // PostStackHead reads its result from the last convolution, so there has to be at least one
    // kernel.
    if (params.kernel_sizes.empty())
        throw std::runtime_error ("WaveNet config: head.kernel_sizes must be non-empty");
    params.activation = parse_activation_config (head.at ("activation"));
    return params;
}

} // namespace

// The lists are moved into the members before the body runs, so the checks below must read the
// members and not the emptied parameters with the trailing underscore. A set of parameters that
// fails a check throws and never exists.
LayerArrayParams::LayerArrayParams (int input_size_, int condition_size_, int head_size_, int head_kernel_size_, int channels_, int bottleneck_,
                                    std::vector<int> kernel_sizes_, std::vector<int> dilations_,
                                    std::vector<ActivationConfig> activation_configs_, std::vector<GatingMode> gating_modes_, bool head_bias_,
                                    int groups_input_, int groups_input_mixin_, Layer1x1Params layer1x1_, Head1x1Params head1x1_,
                                    std::vector<ActivationConfig> secondary_activation_configs_, const FiLMSettings& films_)
    : input_size (input_size_), condition_size (condition_size_), head_size (head_size_), head_kernel_size (head_kernel_size_),
      channels (channels_), bottleneck (bottleneck_), kernel_sizes (std::move (kernel_sizes_)), dilations (std::move (dilations_)),
      activation_configs (std::move (activation_configs_)), gating_modes (std::move (gating_modes_)), head_bias (head_bias_),
      groups_input (groups_input_), groups_input_mixin (groups_input_mixin_), layer1x1 (layer1x1_), head1x1 (head1x1_),
      secondary_activation_configs (std::move (secondary_activation_configs_))
{
    const auto sites = film_sites<LayerArrayParams>();
    for (size_t i = 0; i < film_site_count; ++i)
        this->*sites[i].member = films_[i];

    if (head_kernel_size < 1)
        throw std::invalid_argument ("LayerArrayParams: head_kernel_size must be >= 1");
    if (kernel_sizes.empty())
        throw std::invalid_argument ("LayerArrayParams: kernel_sizes must not be empty");
    // These four checks must come before the loop over the layers, which uses one index for
    // several lists. As kernel_sizes is not empty, equal sizes also mean that none of the other
    // lists is.
    check_list_size (dilations.size(), kernel_sizes.size(), "kernel_sizes");
    check_list_size (dilations.size(), activation_configs.size(), "activation_configs");
    check_list_size (dilations.size(), gating_modes.size(), "gating_modes");
    check_list_size (dilations.size(), secondary_activation_configs.size(), "secondary_activation_configs");

    // Sizes from a document: out of range they would divide by zero, index outside buffers or give null storage.
    check_at_least (input_size, 0, "input_size");
    check_at_least (condition_size, 0, "condition_size");
    check_at_least (channels, 1, "channels");
    check_at_least (bottleneck, 1, "bottleneck");
    check_at_least (head_size, 1, "head_size");
    check_at_least (groups_input, 1, "groups_input");
    check_at_least (groups_input_mixin, 1, "groups_input_mixin");
    // An inactive 1x1 convolution is never built, so its group count is not checked.
    if (layer1x1.active)
        check_at_least (layer1x1.groups, 1, "layer1x1.groups");
    if (head1x1.active)
    {
        check_at_least (head1x1.out_channels, 1, "head1x1.out_channels");
        check_at_least (head1x1.groups, 1, "head1x1.groups");
    }
    for (size_t i = 0; i < kernel_sizes.size(); ++i)
    {
        // A gated or blended layer needs 2 x bottleneck rows in an int. 1073741823 gives
        // 2147483646 and passes; 1073741824 would give 2147483648, one above INT_MAX.
        if (gating_modes[i] != GatingMode::none && bottleneck > INT_MAX / 2)
            throw std::invalid_argument ("LayerArrayParams: bottleneck (" + std::to_string (bottleneck) + ") is too large for a gated layer");
        check_at_least (kernel_sizes[i], 1, "kernel_sizes[" + std::to_string (i) + "]");
        check_at_least (dilations[i], 1, "dilations[" + std::to_string (i) + "]");
    }
    for (const auto& site : sites)
        if ((this->*site.member).active)
            check_at_least ((this->*site.member).groups, 1, std::string (site.key) + ".groups");

    // Comes last because the sum relies on kernels and dilations of at least 1, which keep each
    // term from being negative. The number in the message can be a partial sum, since the adding
    // stops once the cap is passed.
    if (receptive_field() > max_receptive_field)
        throw std::invalid_argument ("LayerArrayParams: receptive field (" + std::to_string (receptive_field()) + " frames) exceeds "
                                     + std::to_string (max_receptive_field));
}

FiLMSettings LayerArrayParams::films() const
{
    FiLMSettings settings;
    const auto sites = film_sites<LayerArrayParams>();
    for (size_t i = 0; i < film_site_count; ++i)
        settings[i] = this->*sites[i].member;
    return settings;
}

// The number of past frames that the array's output depends on, besides the current one. A head
// kernel of 4 with kernels 3, 3 and dilations 1, 2 gives 3 + 2 x 1 + 2 x 2 = 9.
long long LayerArrayParams::receptive_field() const noexcept
{
    // Each term fits in 64 bits; the sum stops once past the cap, so it cannot wrap.
    long long frames = static_cast<long long> (head_kernel_size) - 1;
    for (size_t i = 0; i < kernel_sizes.size() && i < dilations.size() && frames <= max_receptive_field; ++i)
        frames += (kernel_sizes[i] - 1LL) * dilations[i];
    return frames;
}

namespace
{

/** A dilated convolution's weights, products, history ring and output. */
void add_convolution (ModelCost& cost, long long in, long long out, long long kernel, long long lookback)
{
    // Counted as a full product of in x out x kernel; the group count is not a parameter, so a
    // grouped convolution is costed like an ungrouped one.
    cost.add_product (ModelCost::product (out, kernel), in);
    // The history takes one block plus twice the lookback per input channel: kernel 3 with
    // dilation 4 looks back 8 frames, which adds 16 floats to the block.
    cost.add_floats (in, ModelCost::sum (max_block_frames, ModelCost::product (2, lookback)));
    cost.add_floats (out, max_block_frames);
}

/** A pointwise convolution's weights, product and output. */
void add_pointwise (ModelCost& cost, long long in, long long out)
{
    cost.add_product (out, in);
    cost.add_floats (out, max_block_frames);
}

// An active film costs its pointwise convolution, one output block and one multiply-add per row.
// The output block is counted at every site because FiLM::set_max_buffer_size allocates it even
// where only process_in_place is used.
void add_film (ModelCost& cost, const FiLMParams& film, long long condition, long long dim)
{
    if (! film.active)
        return;
    add_pointwise (cost, condition, ModelCost::product (film.shift ? 2 : 1, dim));
    cost.add_floats (dim, max_block_frames);
    cost.add_multiply_adds (dim);
}

// Follows Layer member by member: c, b, k, gb and h have the same meaning as in its constructor. A
// buffer or a step added to Layer needs its share added here, or the estimate falls behind.
void add_layer (ModelCost& cost, const LayerArrayParams& p, size_t i)
{
    const long long c = p.channels, b = p.bottleneck, k = p.condition_size;
    const long long gb = ModelCost::product (p.gating_modes[i] == GatingMode::none ? 1 : 2, b);
    const long long h = p.head1x1.out_channels;
    cost.add_step (layer_step);
    if (p.gating_modes[i] != GatingMode::none)
        cost.add_multiply_adds (ModelCost::product (gate_channel_multiply_adds, b));
    add_convolution (cost, c, gb, p.kernel_sizes[i], (p.kernel_sizes[i] - 1LL) * p.dilations[i]);
    add_pointwise (cost, k, gb);
    if (p.layer1x1.active)
        add_pointwise (cost, b, c);
    if (p.head1x1.active)
        add_pointwise (cost, b, h);
    cost.add_floats (ModelCost::sum (gb, c), max_block_frames); // the activated signal and the layer's output
    // The layer's head_output, which has h rows with head1x1 and bottleneck rows without.
    cost.add_floats (p.head1x1.active ? h : b, max_block_frames);
    // The gate's and the blend's scratch.
    if (p.gating_modes[i] != GatingMode::none)
        cost.add_floats (ModelCost::product (p.gating_modes[i] == GatingMode::blended ? 2 : 1, b), max_block_frames);
    // Each buffer of the layer is written once a frame per row: the activated signal, the output and the head's share
    // (copied, then summed into the array's head).
    cost.add_multiply_adds (ModelCost::sum (ModelCost::sum (gb, c), ModelCost::product (2, p.head_input_size())));
    // The widths repeat those of the make_film calls in the Layer constructor, site by site.
    add_film (cost, p.conv_pre_film, k, c);
    add_film (cost, p.conv_post_film, k, gb);
    add_film (cost, p.input_mixin_pre_film, k, k);
    add_film (cost, p.input_mixin_post_film, k, gb);
    add_film (cost, p.activation_pre_film, k, gb);
    add_film (cost, p.activation_post_film, k, b);
    add_film (cost, p.layer1x1_post_film, k, c);
    add_film (cost, p.head1x1_post_film, k, h);
}

} // namespace

// Adds up the whole model from its parameters alone, so the cost is known without building any
// layer. The inner cost of a condition model is not included, only the blocks that pass data to
// and from it.
ModelCost wavenet_cost (int in_channels, const std::vector<LayerArrayParams>& layers, const std::optional<PostStackHeadParams>& head,
                        bool with_condition_model, long long weight_count)
{
    ModelCost cost;
    // Without a condition model the input itself is the condition, so both have in_channels rows.
    // With one, the first array's condition_size gives the width; the empty test keeps front()
    // from being called on an empty list.
    const long long condition = with_condition_model && ! layers.empty() ? layers.front().condition_size : in_channels;
    cost.add_floats (ModelCost::sum (in_channels, condition), max_block_frames); // the input and the condition
    cost.add_multiply_adds (ModelCost::sum (in_channels, condition));
    if (with_condition_model)
    {
        // The condition model's input and output blocks, in double.
        cost.add_bytes (ModelCost::product (ModelCost::product (ModelCost::sum (in_channels, condition), max_block_frames), 8));
        cost.add_multiply_adds (ModelCost::product (2, ModelCost::sum (in_channels, condition)));
    }
    for (const auto& p : layers)
    {
        add_pointwise (cost, p.input_size, p.channels);
        for (size_t i = 0; i < p.dilations.size(); ++i)
            add_layer (cost, p, i);
        // The head convolution has dilation 1, so its lookback is just the kernel size minus 1.
        add_convolution (cost, p.head_input_size(), p.head_size, p.head_kernel_size, p.head_kernel_size - 1LL);
        // The array's own two blocks: array_output with channels rows and the head accumulator.
        cost.add_floats (ModelCost::sum (p.channels, p.head_input_size()), max_block_frames);
        cost.add_multiply_adds (ModelCost::sum (p.channels, ModelCost::sum (p.head_input_size(), p.head_size)));
    }
    long long outputs = layers.empty() ? 1 : layers.back().head_size;
    if (head)
    {
        long long in = head->in_channels;
        cost.add_floats (in, max_block_frames);
        cost.add_multiply_adds (in);
        for (size_t i = 0; i < head->kernel_sizes.size(); ++i)
        {
            // Only the last convolution has out_channels outputs. With 8 inputs, channels 16,
            // out_channels 1 and three kernels the widths run 8, 16, 16, 1. With a single kernel
            // it goes straight from 8 to 1 and channels plays no part.
            const long long out = i + 1 == head->kernel_sizes.size() ? head->out_channels : head->channels;
            cost.add_step (layer_step);
            add_convolution (cost, in, out, head->kernel_sizes[i], head->kernel_sizes[i] - 1LL);
            cost.add_multiply_adds (out);
            in = out;
        }
        outputs = head->out_channels;
    }
    // The output's conversion to double, the weight list the loader hands over (alive while the model is built)
    // and the base's prewarm blocks.
    cost.add_multiply_adds (outputs);
    cost.add_floats (weight_count);
    cost.add_prewarm_blocks (in_channels, outputs);
    return cost;
}

// A missing key or a plain false gives the default settings. An object switches the film on unless
// it says otherwise: an empty one means active, with a shift and one group. Anything else, null
// and true included, throws the JSON library's type error.
FiLMParams parse_film_params (const json& layer, const std::string& key)
{
    if (! layer.contains (key))
        return {};
    const auto& setting = layer.at (key);
    if (setting == json (false))
        return {};
    if (! setting.is_object())
        throw json::type_error::create (302, std::string ("type must be object, but is ") + setting.type_name(), &setting);
    FiLMParams params;
    params.active = setting.value ("active", true);
    params.shift = setting.contains ("shift") ? setting.at ("shift").get<bool>() : true;
    params.groups = read_int (setting, "groups", 1);
    return params;
}

// The names must match exactly, case included; there is no fallback for an unknown one.
GatingMode parse_gating_mode (const std::string& name)
{
    if (name == "none")
        return GatingMode::none;
    if (name == "gated")
        return GatingMode::gated;
    if (name == "blended")
        return GatingMode::blended;
    throw std::runtime_error ("Invalid gating_mode: " + name);
}

// The order of the steps decides which error a faulty config reports first: the condition model,
// then the layer arrays, then the top-level values and the head.
WaveNetConfig parse_wavenet_config (const json& config, double expected_sample_rate)
{
    WaveNetConfig result;

    if (has_value (config, "condition_dsp"))
    {
        result.condition_dsp = create_model_from_json (config.at ("condition_dsp"));
        const double condition_rate = result.condition_dsp->expected_sample_rate();
        // The rates are compared exactly, with no tolerance. A NaN on either side makes the
        // comparison false and is refused too.
        if (! (condition_rate == expected_sample_rate))
            throw std::runtime_error ("Condition DSP expected sample rate (" + format_sample_rate (condition_rate)
                                      + ") doesn't match WaveNet expected sample rate (" + format_sample_rate (expected_sample_rate) + "!\n");
    }

    // A missing "layers" reads like an empty one and is refused below.
    static const json absent;
    // Both choices are existing objects, so the reference binds without copying the layer list;
    // absent is static and outlives the call.
    const json& layers = config.contains ("layers") ? config.at ("layers") : absent;
    if (! layers.is_null() && ! layers.is_array())
        throw json::type_error::create (302, std::string ("type must be array, but is ") + layers.type_name(), &layers);
    if (layers.is_array())
        for (size_t i = 0; i < layers.size(); ++i)
            result.layers.push_back (read_layer_array (layers.at (i), i));

    result.with_head = has_value (config, "head");
    // Required even without a post-stack head: at() throws when the key is missing.
    result.head_scale = config.at ("head_scale").get<float>();
    result.in_channels = read_int (config, "in_channels", 1);
    check_channel_count (result.in_channels, "WaveNet", "in_channels");

    if (result.layers.empty())
        throw std::runtime_error ("WaveNet config requires at least one layer array");

    // Must follow the empty check above, because back() on an empty list is undefined.
    if (result.with_head)
        result.head = read_post_stack_head (config.at ("head"), result.layers.back().head_size);
    return result;
}

} // namespace tone::wavenet
