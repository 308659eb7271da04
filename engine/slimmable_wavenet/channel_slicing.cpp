#include "channel_slicing.h"

#include "engine/layers/weight_cursor.h"

#include <algorithm>
#include <stdexcept>
#include <string>

namespace tone::slimmable_wavenet
{
namespace
{

using wavenet::FiLMParams;
using wavenet::GatingMode;
using wavenet::LayerArrayParams;

/** Reads the full stream block by block and keeps the leading rows and columns of each. The reads go
    through a bounded cursor, so a walk that disagrees with the stream throws instead of reading past its end. */
class SliceCursor
{
public:
    SliceCursor (const std::vector<float>& weights, std::vector<float>& kept_) : cursor (weights), kept (kept_) {}

    /** A rows x columns x taps block (taps innermost), of which rows below kept_rows and columns below kept_columns stay. */
    void matrix (int rows, int columns, int taps, int kept_rows, int kept_columns)
    {
        for (int r = 0; r < rows; ++r)
            for (int c = 0; c < columns; ++c)
                for (int t = 0; t < taps; ++t)
                    take (r < kept_rows && c < kept_columns);
    }

    /** A bias of size values, of which the first kept_values stay. */
    void bias (int size, int kept_values)
    {
        for (int i = 0; i < size; ++i)
            take (i < kept_values);
    }

    /** A pointwise convolution with bias: rows x columns, then rows bias values. */
    void conv_with_bias (int rows, int columns, int kept_rows, int kept_columns)
    {
        matrix (rows, columns, 1, kept_rows, kept_columns);
        bias (rows, kept_rows);
    }

private:
    void take (bool keep)
    {
        const float value = cursor.next();
        if (keep)
            kept.push_back (value);
    }

    WeightCursor cursor;
    std::vector<float>& kept;
};

/** Every count of the array and of its cut at the choice, in one place. */
struct ArraySizes
{
    int channels, kept_channels;
    int bottleneck, kept_bottleneck;
    int input, kept_input;
    int head, kept_head;
    int condition;
    int head1x1_out;
    int head_input, kept_head_input;
};

ArraySizes sizes_of (const std::vector<LayerArrayParams>& arrays, size_t index, const std::vector<int>& choice)
{
    const auto& p = arrays[index];
    ArraySizes s {};
    s.channels = p.channels;
    s.kept_channels = choice[index];
    s.bottleneck = p.bottleneck;
    if (! p.layer1x1.active)
        s.kept_bottleneck = s.kept_channels;
    else if (s.kept_channels == s.channels)
        s.kept_bottleneck = p.bottleneck;
    else
        s.kept_bottleneck = static_cast<int> (std::max<long long> (1, static_cast<long long> (s.kept_channels) * p.bottleneck / p.channels));
    s.input = p.input_size;
    s.kept_input = index == 0 ? p.input_size : choice[index - 1];
    s.head = p.head_size;
    s.kept_head = index + 1 == arrays.size() ? p.head_size : choice[index + 1];
    s.condition = p.condition_size;
    s.head1x1_out = p.head1x1.out_channels;
    s.head_input = p.head1x1.active ? s.head1x1_out : s.bottleneck;
    s.kept_head_input = p.head1x1.active ? s.head1x1_out : s.kept_bottleneck;
    return s;
}

/** A FiLM block modulating full rows of which kept rows stay; its columns are the condition's. */
void film (SliceCursor& cursor, const FiLMParams& f, int condition, int rows, int kept_rows)
{
    if (! f.active)
        return;
    const int m = f.shift ? 2 : 1;
    cursor.conv_with_bias (m * rows, condition, m * kept_rows, condition);
}

void slice_array_weights (SliceCursor& cursor, const LayerArrayParams& p, const ArraySizes& s)
{
    const int K = s.condition, C = s.channels, Ck = s.kept_channels, B = s.bottleneck, Bk = s.kept_bottleneck;
    const int O = s.head1x1_out;

    cursor.matrix (C, s.input, 1, Ck, s.kept_input); // input rechannel, no bias

    for (size_t l = 0; l < p.dilations.size(); ++l)
    {
        // A doubled block (gated or blended) keeps its first g * B' rows as one range.
        const int g = p.gating_modes[l] != GatingMode::none ? 2 : 1;
        cursor.matrix (g * B, C, p.kernel_sizes[l], g * Bk, Ck); // dilated convolution
        cursor.bias (g * B, g * Bk);
        cursor.matrix (g * B, K, 1, g * Bk, K); // input mix-in, no bias
        if (p.layer1x1.active)
            cursor.conv_with_bias (C, B, Ck, Bk);
        if (p.head1x1.active)
            cursor.conv_with_bias (O, B, O, Bk);

        film (cursor, p.conv_pre_film, K, C, Ck);
        film (cursor, p.conv_post_film, K, g * B, g * Bk);
        film (cursor, p.input_mixin_pre_film, K, K, K);
        film (cursor, p.input_mixin_post_film, K, g * B, g * Bk);
        film (cursor, p.activation_pre_film, K, g * B, g * Bk);
        film (cursor, p.activation_post_film, K, B, Bk);
        if (p.layer1x1.active)
            film (cursor, p.layer1x1_post_film, K, C, Ck);
        if (p.head1x1.active)
            film (cursor, p.head1x1_post_film, K, O, O);
    }

    cursor.matrix (s.head, s.head_input, 1, s.kept_head, s.kept_head_input); // head rechannel (kernel 1)
    if (p.head_bias)
        cursor.bias (s.head, s.kept_head);
}

bool any_grouped_film (const LayerArrayParams& p)
{
    const auto films = p.films();
    return std::any_of (films.begin(), films.end(), [] (const FiLMParams& f) { return f.active && f.groups != 1; });
}

} // namespace

void check_sliceable (const LayerArrayParams& p)
{
    if (p.head_kernel_size != 1)
        throw std::runtime_error ("SlimmableWavenet: head rechannel kernel_size must be 1 (slimming with head kernel_size > 1 is not implemented)");
    if (p.groups_input != 1)
        throw std::runtime_error ("SlimmableWavenet: groups_input > 1 not supported");
    if (p.groups_input_mixin != 1)
        throw std::runtime_error ("SlimmableWavenet: groups_input_mixin > 1 not supported");
    if (p.layer1x1.active && p.layer1x1.groups != 1)
        throw std::runtime_error ("SlimmableWavenet: layer1x1 groups > 1 not supported");
    if (p.head1x1.active && p.head1x1.groups != 1)
        throw std::runtime_error ("SlimmableWavenet: head1x1 groups > 1 not supported");
    // A grouped FiLM stores fewer columns per row than the walk reads.
    if (any_grouped_film (p))
        throw std::runtime_error ("SlimmableWavenet: FiLM groups > 1 not supported");
}

LayerArrayParams slice_layer_array_params (const std::vector<LayerArrayParams>& arrays, size_t index, const std::vector<int>& choice)
{
    const auto& p = arrays[index];
    const auto s = sizes_of (arrays, index, choice);
    return LayerArrayParams (s.kept_input, p.condition_size, s.kept_head, p.head_kernel_size, s.kept_channels, s.kept_bottleneck,
                             p.kernel_sizes, p.dilations, p.activation_configs, p.gating_modes, p.head_bias, p.groups_input,
                             p.groups_input_mixin, p.layer1x1, p.head1x1, p.secondary_activation_configs, p.films());
}

std::vector<float> slice_weights (const std::vector<LayerArrayParams>& arrays, const std::vector<float>& weights, const std::vector<int>& choice)
{
    std::vector<float> kept;
    SliceCursor cursor (weights, kept);
    for (size_t i = 0; i < arrays.size(); ++i)
    {
        check_sliceable (arrays[i]);
        slice_array_weights (cursor, arrays[i], sizes_of (arrays, i, choice));
    }
    cursor.matrix (1, 1, 1, 1, 1); // head_scale
    return kept;
}

} // namespace tone::slimmable_wavenet
