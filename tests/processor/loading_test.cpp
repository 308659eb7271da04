/*
 * Checks what constructing an EqAudioProcessor loads, in which order it asks for resources, and
 * what is left when one of them is bad. Loading happens inside the constructor, so a test prepares
 * its resources and log capture first and inspects the processor afterwards. expectedLookupOrder
 * gives the reference sequence, against which the recorded requests and the capture bank's indices
 * are checked. The parameterised cases spoil one resource each and expect loading to end there,
 * with one logged line and silent output. Others cover concurrent construction, the parser
 * registry, the initial state and how parameters pick a capture.
 */
#include "BinaryData.h"
#include "Parameters.h"
#include "StateProperties.h"
#include "support/processor_helpers.h"

#include "engine/container/container_model.h"
#include "engine/convnet/convnet.h"
#include "engine/linear/linear.h"
#include "engine/lstm/lstm.h"
#include "engine/loader/registry.h"
#include "engine/wavenet/wavenet_parser.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <functional>
#include <optional>
#include <set>
#include <thread>

namespace
{

constexpr const char* errorPrefix = "Torvel Quillet resource error: ";

// Builds 40 names: 19 settings for amplifier 1, 19 for amplifier 2, then the two cabinets. A
// capture's position is also its bank index, which the failure tests rely on. Steps of 0.5 are
// exact in a double, so the loop does reach 10.0.
std::vector<std::string> expectedLookupOrder()
{
    std::vector<std::string> order;
    for (int amplifier = 1; amplifier <= 2; ++amplifier)
        for (double setting = 1.0; setting <= 10.0; setting += 0.5)
            order.push_back (captureIdentifier (amplifier, setting).toStdString());
    order.push_back ("Mossan_1_wav");
    order.push_back ("Mossan_2_wav");
    return order;
}

/** The stand-in environment, recording which identifiers the processor asks for. */
struct RecordingEnvironment
{
    explicit RecordingEnvironment (standin::ResourceMap resources)
        : environment (standin::environmentOver (std::move (resources)))
    {
        // The original function is copied out before it is replaced; a wrapper that read
        // environment.resources when called would call itself without end. Shared ownership keeps
        // the log valid for as long as a copy of the wrapper exists.
        auto inner = environment.resources;
        environment.resources = [inner, log = requested] (const char* identifier)
        {
            log->push_back (identifier);
            return inner (identifier);
        };
    }

    std::shared_ptr<std::vector<std::string>> requested = std::make_shared<std::vector<std::string>>();
    EqAudioProcessor::Environment environment;
};

// Prepares for 256 frames, the same block size that is passed to runMono. The input is an audible
// sine, so a result of exactly 0 means that the processor itself stayed silent.
float peakAfterPreparing (EqAudioProcessor& processor)
{
    processor.prepareToPlay (48000.0, 256);
    return helpers::peak (helpers::runMono (processor, helpers::sine (220.0, 48000.0, 2048), 256));
}

/** 38 captures, two 0.5 s cabinets at 48 kHz, no error, and the initial capture amplifier 1 at 5.5. */
void expectEverythingLoaded (const EqAudioProcessor& processor, const standin::LogCapture& log)
{
    EXPECT_TRUE (processor.areResourcesReady()) << processor.getResourceError();
    EXPECT_TRUE (processor.getResourceError().isEmpty());
    EXPECT_TRUE (log.linesStartingWith (errorPrefix).empty());

    ASSERT_EQ (processor.getCaptureBank().size(), 38u);
    for (const auto& model : processor.getCaptureBank())
        EXPECT_NE (model, nullptr);
    for (const auto& cabinet : processor.getCabinets())
    {
        EXPECT_EQ (cabinet.samples.size(), 24000u);
        EXPECT_EQ (cabinet.sampleRate, 48000.0);
    }
    // 24000 samples at 48000 Hz last 0.5 s, which is also the tail the processor must report.
    EXPECT_DOUBLE_EQ (processor.getTailLengthSeconds(), 0.5);
    // (5.5 - 1.0) / 0.5 = 9, with no offset for amplifier 1.
    EXPECT_EQ (processor.getEngine().activeModelIndex, 9);
}

//==============================================================================
TEST (Loading, IdentifiersOfTheCaptures)
{
    // The amplifier digit and the setting are joined without a separator, and the decimal point
    // becomes an underscore. Amp11_0 is thus amplifier 1 at 1.0, not 11.0, and Amp210_0 is
    // amplifier 2 at 10.0.
    EXPECT_EQ (captureIdentifier (1, 1.0), "Amp11_0_json");
    EXPECT_EQ (captureIdentifier (1, 5.5), "Amp15_5_json");
    EXPECT_EQ (captureIdentifier (2, 1.0), "Amp21_0_json");
    EXPECT_EQ (captureIdentifier (2, 10.0), "Amp210_0_json");
}

TEST (Loading, StandInResourcesFillTheBankInOrderAndMakeTheProcessorReady)
{
    // Must exist before the processor, since the error lines it looks for are written during
    // construction.
    standin::LogCapture log;
    RecordingEnvironment recording (standin::passThroughResources());
    EqAudioProcessor processor (recording.environment);

    expectEverythingLoaded (processor, log);
    EXPECT_EQ (*recording.requested, expectedLookupOrder());
    // Entry 19 x (amplifier - 1) + setting step of the bank, as the processor asked for them.
    const auto& requested = *recording.requested;
    ASSERT_EQ (requested.size(), 40u);
    EXPECT_EQ (requested[9], "Amp15_5_json");
    EXPECT_EQ (requested[19], "Amp21_0_json");
    EXPECT_EQ (requested[37], "Amp210_0_json");
    EXPECT_EQ (requested[38], "Mossan_1_wav");
    EXPECT_GT (peakAfterPreparing (processor), 0.01f);
}

TEST (Loading, EmbeddedDataHasExactlyTheResourceIdentifiers)
{
    const auto capturesAndCabinets = expectedLookupOrder();
    std::set<std::string> expected (capturesAndCabinets.begin(), capturesAndCabinets.end());
    for (const auto* image : { "background_png", "bglight_png", "buttonbig_png", "buttonbigdial_png", "rotary_png", "rotarydial_png",
                               "button_amp_on_png", "button_amp_off_png", "tuner_png", "tunerhover_png", "resize_png",
                               "resizehover_png", "settingsgear_png", "settingsgearhover_png" })
        expected.insert (image);

    int captures = 0;
    for (int i = 0; i < BinaryData::namedResourceListSize; ++i)
    {
        const std::string identifier = BinaryData::namedResourceList[i];
        // Checks one direction only: each embedded name must be expected, so a build with fewer
        // captures still passes here.
        EXPECT_EQ (expected.count (identifier), 1u) << identifier << " is embedded but is none of ours";
        captures += juce::String (identifier).endsWith ("_json") ? 1 : 0;
    }
    EXPECT_EQ (captures, TQ_EMBEDDED_CAPTURE_COUNT);
    // 14 images and 2 cabinets make up the 16 that do not depend on how many captures are
    // embedded.
    EXPECT_EQ (BinaryData::namedResourceListSize, TQ_EMBEDDED_CAPTURE_COUNT + 16);
    for (const auto* cabinet : { "Mossan_1_wav", "Mossan_2_wav" })
        EXPECT_GT (findEmbeddedResource (cabinet).size, 0) << cabinet;
}

TEST (Loading, EmbeddedCapturesAndCabinets)
{
    if (TQ_EMBEDDED_CAPTURE_COUNT < 38)
        GTEST_SKIP() << "only " << TQ_EMBEDDED_CAPTURE_COUNT << " of the 38 captures are in resources/ yet; "
                     << "reconfigure and rebuild once training has written the rest";

    standin::LogCapture log;
    EqAudioProcessor processor;
    expectEverythingLoaded (processor, log);
    EXPECT_GT (peakAfterPreparing (processor), 1.0e-4f);
}

//==============================================================================
struct LoadingFailure
{
    // Appended to the test name by the lambda that ends the suite's instantiation, so it has to be
    // unique and made of letters, digits or underscores.
    const char* name;
    /** The identifier whose resource is spoilt; loading must stop there. */
    const char* spoilt;
    /** The replacement bytes; null to remove the resource. */
    std::function<std::optional<std::string> (const std::string& original)> spoil;
    /** The start of the logged failure text. */
    std::string expectedError;
};

std::string withKey (const std::string& document, const char* key, const nlohmann::json& value)
{
    auto json = nlohmann::json::parse (document);
    json[key] = value;
    return json.dump();
}

// Erasing an absent key does nothing, so the document must contain the key for the case to test
// anything.
std::string withoutKey (const std::string& document, const char* key)
{
    auto json = nlohmann::json::parse (document);
    json.erase (key);
    return json.dump();
}

class LoadingFailures : public ::testing::TestWithParam<LoadingFailure>
{
};

TEST_P (LoadingFailures, LogOnceStopThereAndStaySilent)
{
    const auto& failure = GetParam();
    auto resources = standin::passThroughResources();
    // The condition tests the optional, not the text: an empty string is a replacement and leaves
    // a resource without bytes, while nullopt removes the entry. at() throws for a name the map
    // lacks, so a mistyped case cannot pass.
    if (auto replacement = failure.spoil (resources.at (failure.spoilt)))
        resources[failure.spoilt] = *replacement;
    else
        resources.erase (failure.spoilt);

    standin::LogCapture log;
    RecordingEnvironment recording (resources);
    EqAudioProcessor processor (recording.environment);

    EXPECT_FALSE (processor.areResourcesReady());
    EXPECT_TRUE (processor.getResourceError().startsWith (failure.expectedError)) << processor.getResourceError();
    const auto lines = log.linesStartingWith (errorPrefix);
    ASSERT_EQ (lines.size(), 1u);
    EXPECT_EQ (lines[0], errorPrefix + processor.getResourceError());

    // Nothing after the failing entry was asked for; what loaded before it stays.
    const auto order = expectedLookupOrder();
    // The position of the spoilt name is the expected cut. Amp23_0_json is at 19 + 4 = 23, so 24
    // names are requested, the failing one included, and entries 0 to 22 are filled. A cabinet is
    // at 38 or 39, beyond the captures, so no bank entry may be null.
    const auto failedAt = static_cast<size_t> (std::find (order.begin(), order.end(), failure.spoilt) - order.begin());
    EXPECT_EQ (*recording.requested, std::vector<std::string> (order.begin(), order.begin() + static_cast<long> (failedAt) + 1));
    const auto& bank = processor.getCaptureBank();
    for (size_t i = 0; i < bank.size(); ++i)
        EXPECT_EQ (bank[i] != nullptr, i < failedAt) << "bank entry " << i;

    // Silence must be exact: captures loaded before the failure must not let a partly loaded
    // processor sound.
    EXPECT_EQ (peakAfterPreparing (processor), 0.0f);
    EXPECT_EQ (processor.parameters.state.getProperty (StateProperties::version), "1.0.0");
}

const auto removed = [] (const std::string&) -> std::optional<std::string> { return std::nullopt; };

// The cases range from the first name requested (Amp11_0_json, index 0) to the last (Mossan_2_wav,
// index 39). Errors thrown by the JSON library are matched only up to their kind, leaving out the
// details that follow. GarbageWav keeps the original length, so size alone cannot give it away.
INSTANTIATE_TEST_SUITE_P (
    Loading, LoadingFailures,
    ::testing::Values (
        LoadingFailure { "MissingCapture", "Amp15_5_json", removed, "Missing embedded AMP capture: Amp15_5_json" },
        LoadingFailure { "EmptyCapture", "Amp11_0_json", [] (const std::string&) { return std::optional<std::string> (""); },
                         "Missing embedded AMP capture: Amp11_0_json" },
        LoadingFailure { "Rate44100", "Amp23_0_json",
                         [] (const std::string& d) { return std::optional<std::string> (withKey (d, "sample_rate", 44100)); },
                         "AMP capture must use the bank's native 48 kHz rate" },
        LoadingFailure { "RateAbsent", "Amp12_0_json",
                         [] (const std::string& d) { return std::optional<std::string> (withoutKey (d, "sample_rate")); },
                         "[json.exception.out_of_range" },
        LoadingFailure { "BadJson", "Amp110_0_json", [] (const std::string& d) { return std::optional<std::string> (d.substr (0, d.size() / 2)); },
                         "[json.exception.parse_error" },
        LoadingFailure { "UnsupportedVersion", "Amp210_0_json",
                         [] (const std::string& d) { return std::optional<std::string> (withKey (d, "version", "9.0.0")); },
                         "Model config is an unsupported version 9.0.0." },
        LoadingFailure { "UnknownArchitecture", "Amp21_0_json",
                         [] (const std::string& d) { return std::optional<std::string> (withKey (d, "architecture", "Theremin")); },
                         "" },
        LoadingFailure { "MissingCabinet", "Mossan_1_wav", removed, "Unable to decode embedded cabinet Mossan 1.wav" },
        LoadingFailure { "GarbageWav", "Mossan_2_wav", [] (const std::string& d) { return std::optional<std::string> (std::string (d.size(), '\x5a')); },
                         "Unable to decode embedded cabinet Mossan 2.wav" },
        LoadingFailure { "EmptyWav", "Mossan_2_wav", [] (const std::string&) { return std::optional<std::string> (standin::wavFile ({}, 48000)); },
                         "Unable to decode embedded cabinet Mossan 2.wav" }),
    [] (const auto& testInfo) { return std::string (testInfo.param.name); });

//==============================================================================
TEST (Loading, TwoProcessorsConstructedAtOnceOnTwoThreads)
{
    const auto resources = standin::wavenetResources();
    std::unique_ptr<EqAudioProcessor> first, second;
    // Each thread writes its own pointer, and both are read only after the joins. The constructors
    // can meet in the process-wide parser registry, which construction fills where entries are
    // missing.
    std::thread a ([&] { first = helpers::makeProcessor (resources); });
    std::thread b ([&] { second = helpers::makeProcessor (resources); });
    a.join();
    b.join();

    for (auto* processor : { first.get(), second.get() })
    {
        EXPECT_TRUE (processor->areResourcesReady()) << processor->getResourceError();
        EXPECT_EQ (std::count (processor->getCaptureBank().begin(), processor->getCaptureBank().end(), nullptr), 0);
    }
}

TEST (Loading, ConstructionRegistersEveryMissingArchitecture)
{
    using Parser = std::unique_ptr<tone::ModelConfig> (*) (const tone::json&, double);
    const std::pair<const char*, Parser> families[] = {
        { "Linear", tone::linear::make_linear_config },
        { "LSTM", tone::lstm::make_lstm_config },
        { "WaveNet", tone::wavenet::make_wavenet_config },
        { "ConvNet", tone::convnet::make_convnet_config },
        { "SlimmableContainer", tone::container::make_container_config },
    };

    // As after a static link that dropped the engine's own registrations.
    auto& registry = tone::config_parser_registry();
    // The registry outlives this test, so later tests also depend on the constructor below putting
    // the entries back.
    for (const auto& family : families)
        registry.erase (family.first);

    auto processor = helpers::makeProcessor();
    EXPECT_TRUE (processor->areResourcesReady()) << processor->getResourceError();
    for (const auto& [name, parser] : families)
    {
        ASSERT_EQ (registry.count (name), 1u) << name;
        // std::function::target returns null unless it is asked for the very type that was stored,
        // so this holds only while the parsers are registered as plain function pointers of type
        // Parser.
        const auto* registered = registry.at (name).target<Parser>();
        ASSERT_NE (registered, nullptr) << name;
        EXPECT_EQ (*registered, parser) << name;
    }
}

TEST (Construction, StateTreeOfANewProcessor)
{
    auto processor = helpers::makeProcessor();
    const auto state = processor->parameters.copyState();
    EXPECT_EQ (state.getType().toString(), "TorvelQuilletState");
    EXPECT_EQ (state.getProperty ("presetName"), "Default");
    EXPECT_EQ (state.getProperty ("version"), "1.0.0");
    // Present from the start, so that no editor has to add it to a live tree.
    EXPECT_EQ (static_cast<double> (state.getProperty ("size")), 0.75);
    EXPECT_EQ (processor->uiScale.load(), 0.75);
    EXPECT_FALSE (processor->stateRestored.load());

    ASSERT_EQ (state.getNumChildren(), 4);
    // Values are in the parameters' own units, not normalised to 0..1: amp 50 is the middle of 0
    // to 100 and leads to capture index 9.
    const std::pair<const char*, double> values[] = { { "amp", 50.0 }, { "input gain", 0.0 }, { "output gain", 0.0 }, { "is amp 1", 1.0 } };
    for (const auto& [id, value] : values)
    {
        const auto child = state.getChildWithProperty ("id", juce::String (id));
        ASSERT_TRUE (child.isValid()) << id;
        EXPECT_EQ (child.getType().toString(), "PARAM");
        EXPECT_EQ (static_cast<double> (child.getProperty ("value")), value) << id;
    }
}

TEST (Construction, ParameterChangesRetargetTheCapture)
{
    auto processor = helpers::makeProcessor();
    const auto& engine = processor->getEngine();
    EXPECT_EQ (engine.targetModelIndex.load(), 9);

    // The steps build on each other, since a parameter keeps its value. Amp 55.6 gives 55.6 / 100
    // x 18 = 10.008, step 10; switching to amplifier 2 then adds 19 and gives 29. At amp 100 the
    // step is 18, so the index is 18 + 19 = 37, and switching back gives 18. Input gain must leave
    // the index alone.
    const struct { const char* id; float value; int expectedIndex; } steps[] = {
        { "amp", 51.0f, 9 }, { "amp", 55.6f, 10 }, { "is amp 1", 0.0f, 29 }, { "amp", 0.0f, 19 },
        { "amp", 100.0f, 37 }, { "input gain", 6.0f, 37 }, { "is amp 1", 1.0f, 18 },
    };
    for (const auto& step : steps)
    {
        helpers::setParameter (*processor, step.id, step.value);
        EXPECT_EQ (engine.targetModelIndex.load(), step.expectedIndex) << step.id << " = " << step.value;
    }
}

TEST (Construction, NoCabinetsMeansNoTail)
{
    auto resources = standin::passThroughResources();
    // Removing the first cabinet is enough: loading stops at it, so the second is never requested
    // either.
    resources.erase ("Mossan_1_wav");
    auto processor = helpers::makeProcessor (resources);
    EXPECT_EQ (processor->getTailLengthSeconds(), 0.0);
}

} // namespace
