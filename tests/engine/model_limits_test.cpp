// Small documents that would ask for huge memory or time are refused at once with a message naming the limit,
// while models of every real size still load and run.
#include "engine/loader/model_file.h"
#include "engine/base/slimmable_model.h"
#include "engine/loader/model_limits.h"
#include "engine/wavenet/layer.h"

#include "support/allocation_counter.h"
#include "support/model_cost_check.h"
#include "support/model_fixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

namespace
{

using tone::json;

// Returns the refusal text, or an empty string when the document loads. An exception from reset
// counts as a refusal as well, since it runs inside the same try block.
std::string load_error (const json& document)
{
    try
    {
        auto model = tone::create_model_from_json (document);
        model->reset (48000.0, 256);
        return {};
    }
    catch (const std::exception& e)
    {
        return e.what();
    }
}

// The value of the weights does not matter to the limits, but their count must match the
// architecture in a document that is meant to load. Otherwise the loader reports a weight
// mismatch.
json document_of (const std::string& architecture, const json& config, size_t weight_count, double rate = 48000.0)
{
    return fixtures::model_document (architecture, config, std::vector<float> (weight_count, 0.01f), rate);
}

/** A plain WaveNet of one array, changed by edit; no weights, since the limits are checked before they are read. */
json wavenet (const std::function<void (json&)>& edit, int channels = 16)
{
    // The callback receives an array that already has its defaults, so a row states only the keys
    // it stretches. With no weights, a document that got past the limits would still fail, but
    // with a weight mismatch in place of the expected text.
    json array = fixtures::plain_layer_array (1, channels, 1);
    edit (array);
    return document_of ("WaveNet", { { "layers", { array } }, { "head_scale", 1.0 } }, 0);
}

json linear (int taps, int channels, double rate = 48000.0)
{
    // The one channel argument serves as both the input and the output count. The number of
    // weights equals the taps, whatever the channel count.
    return document_of ("Linear", fixtures::linear_config (taps, false, "auto", channels, channels), static_cast<size_t> (taps), rate);
}

json lstm (int layers, int hidden, double rate = 48000.0)
{
    return document_of ("LSTM", fixtures::lstm_config (layers, 1, hidden), static_cast<size_t> (fixtures::lstm_weight_count (layers, 1, hidden)), rate);
}

/** An LSTM of any shape: input_size inputs (and as many in_channels), out_channels outputs. */
json lstm_shape (int layers, int input_size, int hidden, int out_channels, double rate = 48000.0)
{
    return document_of ("LSTM", fixtures::lstm_config (layers, input_size, hidden, out_channels),
                        static_cast<size_t> (fixtures::lstm_weight_count (layers, input_size, hidden, out_channels)), rate);
}

json linear_shape (int taps, int in_channels, int out_channels)
{
    return document_of ("Linear", fixtures::linear_config (taps, false, "auto", in_channels, out_channels), static_cast<size_t> (taps));
}

json convnet (int channels, const std::vector<int>& dilations)
{
    // The weight count is computed from the finished config, so it cannot fall out of step with
    // the channels and dilations.
    const auto config = fixtures::convnet_config (channels, dilations, false);
    return document_of ("ConvNet", config, static_cast<size_t> (fixtures::convnet_weight_count (config)));
}

json container_of (const std::vector<json>& models)
{
    // max_value rises evenly and ends at 1: four models get 0.25, 0.5, 0.75 and 1. The last one
    // divides a number by itself, so it is exactly 1 without rounding.
    json submodels = json::array();
    for (size_t i = 0; i < models.size(); ++i)
        submodels.push_back ({ { "max_value", static_cast<double> (i + 1) / static_cast<double> (models.size()) }, { "model", models[i] } });
    return { { "version", "0.7.0" }, { "architecture", "SlimmableContainer" }, { "config", { { "submodels", submodels } } }, { "weights", json::array() } };
}

TEST (ModelLimits, DocumentsAskingForTooMuchAreRefusedNamingTheLimit)
{
    // Fragments of the expected messages. The rows stop before the computed costs, so the table
    // does not depend on how many bytes or multiply-adds a model is charged.
    const std::string memory = "the model needs at least ";
    const std::string work = " multiply-adds per frame, more than the limit of 524288";
    const std::string prewarm = "frames) exceeds the prewarm limit of 131072 frames";

    struct Row
    {
        const char* what;
        json document;
        std::string message;
    };
    // 1 << 17 is 131072, so the ConvNet ring has a receptive field of 131073 frames, one past the
    // prewarm limit. A gated layer needs twice its bottleneck, and 2 x 1500000000 exceeds the int
    // maximum of 2147483647. An LSTM from the last row loads alone; the sum of 40 is refused while
    // a sub-model is built, so the message names LSTM and not the container. The row at index 9,
    // the LSTM of 20,000 layers, is looked up by position after the loop, so new rows belong after
    // it.
    const Row rows[] = {
        { "receptive field near the convolution cap", wavenet ([] (json& a) { a["dilations"] = { 1 << 22, (1 << 22) - 1 }; }, 1), "WaveNet: " + memory },
        { "receptive field past the prewarm limit", wavenet ([] (json& a) { a["dilations"] = { 1 << 17 }; }, 1), "WaveNet: receptive field (" },
        { "grouped convolution over 4096 channels", wavenet ([] (json& a) { a["groups_input"] = 4096; a["dilations"] = { 1 }; }, 4096), "WaveNet: " + memory },
        { "50,000 layers", wavenet ([] (json& a) { a["dilations"] = std::vector<int> (50000, 1); }), "WaveNet: " },
        { "depthwise ring at 64 channels", wavenet ([] (json& a) { a["groups_input"] = 64; a["dilations"] = { 1 << 23 }; }, 64), "WaveNet: " + memory },
        { "gated bottleneck of 1500000000", wavenet ([] (json& a) { a["bottleneck"] = 1500000000; a["gating_mode"] = "gated"; }),
          "LayerArrayParams: bottleneck (1500000000) is too large for a gated layer" },
        { "Linear, 256 channels, 24,000 taps", linear (24000, 256), "Linear: " + memory },
        { "Linear at 1e8 Hz", linear (8, 1, 1e8), "Model sample rate (1e+08) must be between 8000 and 768000 Hz" },
        { "Linear at 1 Hz", linear (8, 1, 1.0), "Model sample rate (1) must be between 8000 and 768000 Hz" },
        { "LSTM of 20,000 layers", lstm (20000, 1), "LSTM: the model needs " },
        { "LSTM of hidden 64 at 1e7 Hz", lstm (2, 64, 1e7), "Model sample rate (1e+07) must be between" },
        { "ConvNet, depthwise ring at 256 channels", convnet (256, { 1 << 17 }), "ConvNet: receptive field (131073 " + prewarm },
        { "ConvNet of 100,000 blocks", convnet (1, std::vector<int> (100000, 1)), "ConvNet: the model needs " },
        { "container of multi-channel Linear models", container_of ({ linear (64, 2) }), "ContainerModel: submodels must have one input and one output channel" },
        { "container whose sub-models together pass the limit", container_of (std::vector<json> (40, lstm (2, 64))), "LSTM: the model needs " },
    };
    for (const auto& row : rows)
    {
        const auto error = load_error (row.document);
        // Only the start is compared. substr from position 0 accepts an error shorter than the
        // message, so an unexpected success, which gives an empty string, fails the comparison and
        // does not throw.
        EXPECT_EQ (error.substr (0, row.message.size()), row.message) << row.what << ": " << error;
    }

    // A model within the memory limit but past the work limit names it in full.
    EXPECT_NE (load_error (rows[9].document).find (work), std::string::npos) << load_error (rows[9].document);
}

// Accepted rows must show that the measured peak stays within the charge, and refused rows that
// the refusal came before the large allocations.
TEST (ModelLimits, LstmLinearAndContainerStayWithinTheirCharge)
{
    // An empty refusal means the row is accepted. The rows at a number of layers depend on the step constants;
    // those built at the deepest accepted model and one layer past it hold for any constants.
    const std::string memory = "the model needs at least ";
    // These words also begin the memory text, so a row that uses them passes for either limit,
    // whichever is checked first.
    const std::string needs = "the model needs ";
    // Hidden sizes 1 and 2 are searched separately, because a wider layer costs more and the limit
    // comes at a different depth.
    const int deepest_1 = fixtures::most_accepted ([] (int layers) { return lstm (layers, 1); }).count;
    const int deepest_2 = fixtures::most_accepted ([] (int layers) { return lstm (layers, 2); }).count;
    // One copy is far within the limits, so in the container rows only the number of copies
    // decides: 200 pass and 2000 do not.
    const json tiny_lstm = lstm (1, 1);

    struct Row
    {
        std::string what;
        json document;
        std::string refusal;
    };
    // The channel cap is tested from both sides: 256 passes and 257 is refused by name. Keeping to
    // the cap is not enough, since a Linear model of 128 x 128 channels is under it and still
    // exceeds the memory limit, while 1 x 256 fits. The 768 kHz rows expect the same outcome as
    // their twins at 48 kHz.
    const Row rows[] = {
        { "LSTM, hidden 1, out_channels 131,000", lstm_shape (1, 1, 1, 131000), "LSTM: out_channels must be at most 256 (got 131000)" },
        { "LSTM, hidden 1, out_channels 16,000", lstm_shape (1, 1, 1, 16000), "LSTM: out_channels must be at most 256 (got 16000)" },
        { "LSTM, hidden 1, out_channels 256", lstm_shape (1, 1, 1, 256), "" },
        { "LSTM, input_size = in_channels = 16,000, hidden 1", lstm_shape (1, 16000, 1, 1), "LSTM: in_channels must be at most 256 (got 16000)" },
        { "LSTM, input_size = in_channels = 256, hidden 1", lstm_shape (1, 256, 1, 1), "" },
        { "LSTM, 256 in and 256 out channels, hidden 1", lstm_shape (1, 256, 1, 256), "" },
        { "LSTM, hidden 1, 5957 layers", lstm (5957, 1), "LSTM: " + needs },
        { "LSTM, hidden 1, 5957 layers at 768 kHz", lstm (5957, 1, tone::max_model_sample_rate), "LSTM: " + needs },
        { "LSTM, hidden 2, 3000 layers", lstm (3000, 2), "LSTM: " + needs },
        { "LSTM, hidden 1, the most layers accepted", lstm (deepest_1, 1), "" },
        { "LSTM, hidden 1, the most layers accepted, at 768 kHz", lstm (deepest_1, 1, tone::max_model_sample_rate), "" },
        { "LSTM, hidden 1, one layer more", lstm (deepest_1 + 1, 1), "LSTM: " + needs },
        { "LSTM, hidden 2, the most layers accepted", lstm (deepest_2, 2), "" },
        { "LSTM, hidden 2, one layer more", lstm (deepest_2 + 1, 2), "LSTM: " + needs },
        { "LSTM, hidden 352 (the dense reference)", lstm (1, 352), "" },
        { "LSTM, hidden 64 x 2 layers", lstm (2, 64), "" },
        { "Linear, 257 channels", linear_shape (1, 257, 257), "Linear: in_channels and out_channels must be at most 256 (got 257 and 257)" },
        { "Linear, 128 channels", linear_shape (64, 128, 128), "Linear: " + memory },
        { "Linear, 64 channels", linear_shape (64, 64, 64), "" },
        { "Linear, 48 channels", linear_shape (64, 48, 48), "" },
        { "Linear, 1 input, 256 outputs", linear_shape (64, 1, 256), "" },
        { "Linear, 8 channels, 24,000 taps", linear_shape (24000, 8, 8), "" },
        { "Linear, 200,000 taps", linear_shape (200000, 1, 1), "" },
        { "Linear, 400,000 taps", linear_shape (400000, 1, 1), "" },
        { "Linear, 800,000 taps", linear_shape (800000, 1, 1), "Linear: " + memory },
        { "container of 2000 LSTMs of hidden 1", container_of (std::vector<json> (2000, tiny_lstm)), "LSTM: " + needs },
        { "container of 200 LSTMs of hidden 1", container_of (std::vector<json> (200, tiny_lstm)), "" },
        { "container of the dense reference", container_of ({ lstm (1, 352) }), "" },
        { "container of 4 Linear of 24,000 taps", container_of (std::vector<json> (4, linear (24000, 1))), "" },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.what);
        // Lives outside the try block because the catch block reads it: when a build is refused,
        // the exception leaves measure_model_bytes and its result is lost.
        const fixtures::AllocationCounter counter;
        try
        {
            // Throws when the document is refused, so the checks after it run for accepted models
            // only.
            const auto measured = fixtures::measure_model_bytes (row.document);
            EXPECT_EQ (row.refusal, "") << "accepted";
            EXPECT_LE (measured.charged.bytes(), tone::max_model_bytes);
            EXPECT_LE (measured.charged.multiply_adds(), tone::max_model_multiply_adds);
            // The charge must be an upper bound on real use. The overhead is one constant for the
            // whole table, so an undercount that grows with layers or channels shows up in the
            // large rows.
            EXPECT_LE (measured.peak_bytes, measured.charged.bytes() + fixtures::model_bytes_overhead) << "charged " << measured.charged.bytes();
        }
        catch (const std::exception& e)
        {
            const std::string error = e.what();
            // Without this check a wrongly refused row would pass, since the first 0 characters of
            // an error equal an empty refusal.
            EXPECT_FALSE (row.refusal.empty()) << error;
            EXPECT_EQ (error.substr (0, row.refusal.size()), row.refusal);
            // A model is refused before it allocates beyond the loader's weight list; a container, once the sub-models
            // built so far, each within its charge, pass the limit together.
            const bool container = row.document.at ("architecture") == "SlimmableContainer";
            // The loader's list takes four bytes per weight: the refused Linear model of 800,000
            // taps may have used 3,200,000 bytes for it, plus the overhead, and no more.
            const auto weights = static_cast<long long> (row.document.at ("weights").size());
            EXPECT_LE (counter.peak_bytes(), (container ? tone::max_model_bytes : 4 * weights) + fixtures::model_bytes_overhead) << error;
        }
    }
}

TEST (ModelLimits, SlimmableWaveNetIsRefusedBeforeItsWidthListIsBuilt)
{
    // The document stays small, because the channel count is just a number in it. No allowed
    // widths are listed, so they would have to be derived from 400,000,000 channels, and the cost
    // check has to come before that.
    json array = fixtures::plain_layer_array (1, 400000000, 1);
    array["dilations"] = { 1 };
    array["slimmable"] = { { "method", "slice_channels_uniform" } };
    const auto error = load_error (document_of ("WaveNet", { { "layers", { array } }, { "head_scale", 1.0 } }, 0));
    // 43 is the length of the expected text, which stops before the computed byte count. If the
    // wording changes, this number must change with it.
    EXPECT_EQ (error.substr (0, 43), "SlimmableWavenet: the model needs at least ") << error;
}

TEST (ModelLimits, SignedProductsAreRefusedBeforeTheyCanWrap)
{
    // Three terms of (2^31 - 2) x (2^31 - 1) pass the range of 64 bits together.
    const auto error = load_error (wavenet ([] (json& a)
    {
        // One term is 2147483646 x 2147483647 = 4611686011984936962. Two terms still fit in a
        // signed 64-bit integer, whose maximum is 9223372036854775807, but three do not, so the
        // refusal has to come while the sum is still growing.
        a["kernel_size"] = 2147483647;
        a["dilations"] = { 2147483647, 2147483647, 2147483647 };
    }));
    // 46 are the first digits of a single term; the sum of two would begin with 92. The message
    // therefore shows that the sum stopped at the first dilation, before a wrap was possible.
    EXPECT_EQ (error.substr (0, 37), "LayerArrayParams: receptive field (46") << error;

    // Built straight from parameters, without a document, so the checks of the loader do not
    // apply. The constructor itself has to refuse the doubled width of 3000000000.
    tone::wavenet::LayerParams gated;
    gated.condition_size = 1;
    gated.channels = 1;
    gated.bottleneck = 1500000000;
    gated.gating_mode = tone::wavenet::GatingMode::gated;
    EXPECT_THROW ({ tone::wavenet::Layer layer (gated); }, std::invalid_argument);

    tone::wavenet::FiLMParams film { true, true, 1 };
    try
    {
        // 1500000000 fits in an int by itself; only the two rows per input, one for the scale and
        // one for the shift, pass the range. The check must come before the doubled size is used.
        tone::wavenet::FiLM too_wide (1, 1500000000, film);
        ADD_FAILURE() << "a FiLM of 2 x 1500000000 rows was built";
    }
    catch (const std::invalid_argument& e)
    {
        EXPECT_STREQ (e.what(), "FiLM: input_dim (1500000000) is too large for a scale and a shift");
    }
}

TEST (ModelLimits, ModelsOfEveryRealSizeStillLoad)
{
    // The second array takes 16 inputs, the channel count of the first, so the two fit together as
    // a chain. Only the first one is gated.
    json standard_arrays = { fixtures::plain_layer_array (1, 16, 8), fixtures::plain_layer_array (16, 8, 1) };
    standard_arrays[0]["gating_mode"] = "gated";
    const json standard = { { "layers", standard_arrays }, { "head_scale", 1.0 } };

    struct Row
    {
        const char* what;
        json document;
    };
    // The two rate rows sit at the ends of the accepted range, which shows that both ends are
    // themselves allowed.
    const Row rows[] = {
        { "embedded capture", fixtures::embedded_capture (1, 9) },
        { "general WaveNet of the benchmarks", fixtures::general_wavenet_document (3) },
        { "LSTM of hidden 64 x 2 layers", lstm (2, 64) },
        { "LSTM at the highest rate", lstm (2, 64, tone::max_model_sample_rate) },
        { "LSTM at the lowest rate", lstm (1, 8, tone::min_model_sample_rate) },
        { "Linear of 24,000 taps", linear (24000, 1) },
        { "Linear of 24,000 taps, direct", document_of ("Linear", fixtures::linear_config (24000, false, "direct"), 24000) },
        { "ConvNet of the benchmarks", convnet (8, { 1, 2, 4, 8, 16, 32, 64, 128 }) },
        { "ConvNet of 64 channels", convnet (64, { 1, 2, 4, 8, 16, 32, 64, 128, 256, 512 }) },
        { "gated WaveNet of 16 channels, prewarm under the limit", document_of ("WaveNet", standard, 0) },
    };
    for (const auto& row : rows)
    {
        // load_error also resets the model, so a row must survive both the build and the
        // preparation for 48 kHz and blocks of 256 frames.
        const auto error = load_error (row.document);
        // The gated WaveNet row carries no weights: past every limit, only the weight count is refused.
        if (error.rfind ("Weight mismatch", 0) == 0)
            continue;
        EXPECT_EQ (error, "") << row.what;
    }
}

TEST (ModelLimits, BlocksLongerThanTheLimitRunInPieces)
{
    auto model = tone::create_model_from_json (fixtures::general_wavenet_document (3));
    // The request is four times the limit. reset does not refuse it, and the model then reports
    // the limit as its buffer size.
    model->reset (48000.0, 4 * tone::max_block_frames);
    EXPECT_EQ (model->get_max_buffer_size(), tone::max_block_frames);

    // Three times the limit goes into one call, so process has to divide the block into at least
    // three pieces without help from the caller.
    std::vector<double> in (static_cast<size_t> (3 * tone::max_block_frames), 0.25), out (in.size());
    // process takes one pointer per channel, so the addresses of these two pointers serve as
    // channel arrays of length one.
    double* input = in.data();
    double* output = out.data();
    model->process (&input, &output, static_cast<int> (in.size()));
    for (double y : out)
        ASSERT_TRUE (std::isfinite (y));
}

/** A WaveNet document of the arrays, its weights all 0.01 but the head scale. */
json wavenet_of (const std::vector<fixtures::WavenetArray>& arrays, int in_channels = 1)
{
    // The count is derived from the arrays, so a row that is within the limits also passes the
    // weight count check and really loads.
    auto weights = std::vector<float> (static_cast<size_t> (fixtures::wavenet_weight_count (arrays)), 0.01f);
    return fixtures::wavenet_document (fixtures::wavenet_config (arrays, in_channels), weights);
}

/** One array of one-channel layers, head size 1 unless given. */
fixtures::WavenetArray thin_array (int layers, int head_size = 1)
{
    fixtures::WavenetArray a;
    a.channels = 1;
    a.bottleneck = 1;
    a.head_size = head_size;
    // With kernel size 2 and dilation 1 a layer adds one frame, so even 40,000 layers span about
    // 40,001 frames, below the prewarm limit of 131072. Rows that raise the layer count therefore
    // test memory and work, not the receptive field.
    a.kernel_size = 2;
    a.dilations = std::vector<int> (static_cast<size_t> (layers), 1);
    return a;
}

/** A WaveNet of thin arrays with a post-stack head of the given convolutions and outputs. */
json wavenet_with_head (int head_channels, int out_channels, const std::vector<int>& kernels)
{
    // The stack ends in a head size of 2, which the first head convolution takes as its input. The
    // running input count below has to start at the same 2.
    auto document = wavenet_of ({ thin_array (2, 2) });
    auto& config = document["config"];
    config["head"] = { { "channels", head_channels }, { "out_channels", out_channels }, { "kernel_sizes", kernels }, { "activation", "Tanh" } };
    long long extra = 0;
    int in = 2;
    for (size_t i = 0; i < kernels.size(); ++i)
    {
        // The last convolution produces the outputs of the model, the earlier ones the inner head
        // channels. With a single kernel the first convolution is already the last.
        const int out = i + 1 == kernels.size() ? out_channels : head_channels;
        // One convolution needs inputs x outputs x kernel size weights, plus one bias per output.
        // For 16 head channels, one output and kernels 3, 3 and 1 this gives 2 x 16 x 3 + 16 =
        // 112, then 16 x 16 x 3 + 16 = 784, then 16 x 1 x 1 + 1 = 17, together 913.
        extra += static_cast<long long> (in) * out * kernels[i] + out;
        in = out;
    }
    auto& weights = document["weights"];
    // The head scale is the last weight of the list, and the weights of the post-stack head belong
    // before it. It is taken off, the new weights are appended, and it goes back to the end.
    const float scale = weights.back().get<float>();
    weights.erase (weights.size() - 1);
    for (long long i = 0; i < extra; ++i)
        weights.push_back (0.01f);
    weights.push_back (scale);
    return document;
}

json convnet_of (int channels, const std::vector<int>& dilations, int in_channels, int out_channels, bool batchnorm = false)
{
    // Inputs, outputs and batch norm can be chosen here, unlike in convnet. The weight count comes
    // from the config, so it follows all of these choices.
    const auto config = fixtures::convnet_config (channels, dilations, batchnorm, "Tanh", 1, in_channels, out_channels);
    return document_of ("ConvNet", config, static_cast<size_t> (fixtures::convnet_weight_count (config)));
}

/** A WaveNet whose condition model is the given document, with condition_size its outputs. */
json conditioned (const json& condition, int condition_size)
{
    // The outer model is kept to four layers of one channel, so the condition model makes up most
    // of the charge. The caller must keep condition_size equal to the number of outputs of the
    // condition document.
    auto array = thin_array (4);
    array.condition_size = condition_size;
    auto document = wavenet_of ({ array });
    // The whole document goes in, with its own version and weights, so the weight list of the
    // outer model does not grow.
    document["config"]["condition_dsp"] = condition;
    return document;
}

/** A slimmable WaveNet of two arrays sliced to the allowed widths. */
json slimmable_of (int channels, const std::vector<int>& allowed, int layers)
{
    fixtures::WavenetArray first;
    first.channels = channels;
    first.bottleneck = channels;
    // The head output of the first array goes on into the second, so it has the width of the
    // second array's channels.
    first.head_size = channels;
    first.dilations = std::vector<int> (static_cast<size_t> (layers), 2);
    first.slimmable = fixtures::slice_channels (allowed);
    // The copy is taken only once the first array is complete, so channels and dilations carry
    // over. The second array then takes the first one's channels as input, ends in a single head
    // output and has its own slimming cleared: the allowed widths are listed on the first array
    // only.
    fixtures::WavenetArray second = first;
    second.input_size = channels;
    second.head_size = 1;
    second.slimmable = nullptr;
    return wavenet_of ({ first, second });
}

TEST (ModelLimits, WaveNetAndConvNetStayWithinTheirCharge)
{
    const std::string memory = "the model needs at least ";
    // The memory text starts with these words too, so rows using them do not fix which of the two
    // limits refuses them.
    const std::string work = "the model needs ";

    struct Row
    {
        const char* what;
        json document;
        /** Empty when the document is accepted; otherwise the start of the refusal. */
        std::string refusal;
        // Run on the loaded model as part of the measurement, so memory that is allocated only in
        // use counts against the charge as well. Most rows leave it empty.
        std::function<void (tone::DSP&)> exercise = {};
    };
    const auto switch_widths = [] (tone::DSP& model)
    {
        // The cast to a reference throws std::bad_cast for a model that cannot change its width.
        // The handler below then fails the row, whose refusal is empty.
        auto& slimmable = dynamic_cast<tone::SlimmableModel&> (model);
        // The values move up and down, so widths are entered from both a smaller and a larger
        // setting, and memory left over from an earlier switch would show in the peak.
        for (double value : { 0.0, 0.6, 0.3, 1.0 })
            slimmable.set_slim_value (value);
    };
    // Pairs of rows bracket the limits: 2000 one-channel ConvNet blocks load and 3000 do not, 1000
    // one-channel WaveNet layers load and 1500 do not. A ConvNet of 8 channels passes with 32
    // inputs and fails on memory with 256. In the WaveNet rows with many inputs, input_size and
    // condition_size must both follow in_channels.
    const Row rows[] = {
        { "ConvNet, 1 channel, out_channels 4000", convnet_of (1, { 1 }, 1, 4000), "ConvNet: out_channels must be at most 256 (got 4000)" },
        { "ConvNet, 1 channel, out_channels 256", convnet_of (1, { 1 }, 1, 256), "" },
        { "ConvNet, in_channels 4000", convnet_of (1, { 1 }, 4000, 1), "ConvNet: " + memory },
        { "ConvNet, in_channels 256, 8 channels", convnet_of (8, { 1, 2 }, 256, 1), "ConvNet: " + memory },
        { "ConvNet, in_channels 32, 8 channels", convnet_of (8, { 1, 2 }, 32, 1), "" },
        { "ConvNet, 1 channel, 1500 blocks", convnet_of (1, std::vector<int> (1500, 1), 1, 1), "" },
        { "ConvNet, 1 channel, 2000 blocks", convnet_of (1, std::vector<int> (2000, 1), 1, 1), "" },
        { "ConvNet, 1 channel, 3000 blocks", convnet_of (1, std::vector<int> (3000, 1), 1, 1), "ConvNet: " + work },
        { "ConvNet, 1 channel, 20,000 blocks", convnet_of (1, std::vector<int> (20000, 1), 1, 1), "ConvNet: " + work },
        { "ConvNet of the benchmarks, batch norm", convnet_of (8, { 1, 2, 4, 8, 16, 32, 64, 128 }, 1, 1, true), "" },
        { "ConvNet of 64 channels", convnet_of (64, { 1, 2, 4, 8, 16, 32, 64, 128, 256, 512 }, 1, 1), "" },
        { "WaveNet, 1 channel, head out_channels 4000", wavenet_of ({ thin_array (1, 4000) }), "Layer array 0: head_size must be at most 256 (got 4000)" },
        { "WaveNet, 1 channel, head out_channels 256", wavenet_of ({ thin_array (1, 256) }), "" },
        { "WaveNet, post-stack head out_channels 4000", wavenet_with_head (2, 4000, { 1 }), "WaveNet: head.out_channels must be at most 256 (got 4000)" },
        { "WaveNet, post-stack head of 3 convolutions", wavenet_with_head (16, 1, { 3, 3, 1 }), "" },
        { "WaveNet, 1 channel, 500 layers", wavenet_of ({ thin_array (500) }), "" },
        { "WaveNet, 1 channel, 1000 layers", wavenet_of ({ thin_array (1000) }), "" },
        { "WaveNet, 1 channel, 1500 layers", wavenet_of ({ thin_array (1500) }), "WaveNet: " + memory },
        { "WaveNet, 1 channel, 40,000 layers", wavenet_of ({ thin_array (40000) }), "WaveNet: " + work },
        { "WaveNet, in_channels 4000", wavenet_of ({ [] { auto a = thin_array (1); a.input_size = a.condition_size = 4000; return a; }() }, 4000),
          "WaveNet: in_channels must be at most 256 (got 4000)" },
        { "WaveNet, in_channels 256", wavenet_of ({ [] { auto a = thin_array (1); a.input_size = a.condition_size = 256; return a; }() }, 256), "" },
        { "general WaveNet of the benchmarks", fixtures::general_wavenet_document (3), "" },
        { "gated WaveNet with FiLMs and head1x1", wavenet_of ({ [] {
              // A lambda called on the spot builds the array inside the table. Gating, head1x1 and
              // FiLMs are switched on together, so the row tests the sum of their charges.
              fixtures::WavenetArray a;
              a.channels = a.bottleneck = 8;
              a.gating_mode = "gated";
              a.head1x1_out_channels = 4;
              a.head_size = 1;
              // The FiLMs sit at four different points of the layer, so a cost left out for one of
              // them would make the charge too low.
              for (const char* key : { "conv_pre_film", "input_mixin_post_film", "activation_post_film", "head1x1_post_film" })
                  a.films.push_back ({ key, true, 1 });
              return a;
          }() }), "" },
        { "condition model: an LSTM of hidden 64 x 2", conditioned (lstm (2, 64), 1), "" },
        { "condition model: a ConvNet of 16 outputs", conditioned (convnet_of (4, { 1, 2 }, 1, 16), 16), "" },
        { "condition model: a WaveNet of 300 layers", conditioned (wavenet_of ({ thin_array (300) }), 1), "" },
        { "slimmable WaveNet of 8 channels, switched between widths", slimmable_of (8, { 2, 4, 8 }, 8), "", switch_widths },
        { "slimmable WaveNet of 16 channels, switched between widths", slimmable_of (16, { 4, 12, 16 }, 4), "", switch_widths },
        { "slimmable WaveNet of 64 channels, switched between widths", slimmable_of (64, { 16, 32, 48, 64 }, 10), "SlimmableWavenet: " + memory },
        { "fixed-shape WaveNet of 8 channels", fixtures::a2_document (8, fixtures::random_a2_weights (8, 2)), "" },
        { "embedded capture", fixtures::embedded_capture (1, 9), "" },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.what);
        try
        {
            // The width switching runs inside this call, so an exception from it reaches the same
            // handler as a refusal.
            const auto measured = fixtures::measure_model_bytes (row.document, row.exercise);
            EXPECT_EQ (row.refusal, "") << "accepted";
            EXPECT_LE (measured.peak_bytes, measured.charged.bytes() + fixtures::model_bytes_overhead) << "charged " << measured.charged.bytes();
            EXPECT_LE (measured.charged.bytes(), tone::max_model_bytes);
            EXPECT_LE (measured.charged.multiply_adds(), tone::max_model_multiply_adds);
        }
        catch (const std::exception& e)
        {
            // An empty refusal would match every text in the next check, so an unexpected
            // exception has to be reported here. Unlike the LSTM and Linear test, this one does
            // not measure the memory used before a refusal.
            EXPECT_NE (row.refusal, "") << e.what();
            EXPECT_EQ (std::string (e.what()).substr (0, row.refusal.size()), row.refusal);
        }
    }
}

} // namespace
