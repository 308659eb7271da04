// The built VST3 as a host sees it: loaded from its bundle through JUCE's VST3 hosting.
#include "BoostModelEngine.h"

#include "support/test_signals.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include <cmath>

namespace
{

// Keeps JUCE's message manager alive from before the first test until after the last, as the
// plug-in hosting and the dispatch loops below depend on it.
class JuceEnvironment : public ::testing::Environment
{
public:
    void SetUp() override { juce = std::make_unique<juce::ScopedJuceInitialiser_GUI>(); }
    void TearDown() override { juce.reset(); }

private:
    std::unique_ptr<juce::ScopedJuceInitialiser_GUI> juce;
};

// Null unless the bundle holds exactly one plug-in. The description is copied because the array
// deletes its entries on return.
std::unique_ptr<juce::PluginDescription> describePlugin()
{
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> types;
    format.findAllTypesForFile (types, TQ_VST3_BUNDLE);
    if (types.size() != 1)
        return nullptr;
    return std::make_unique<juce::PluginDescription> (*types[0]);
}

// Returns null when there is no single description. A failed creation is reported as a test
// failure here, but the caller must still check the pointer.
std::unique_ptr<juce::AudioPluginInstance> loadPlugin (double rate, int blockSize)
{
    const auto description = describePlugin();
    if (description == nullptr)
        return nullptr;
    juce::VST3PluginFormat format;
    juce::String error;
    auto instance = format.createInstanceFromDescription (*description, rate, blockSize, error);
    EXPECT_TRUE (error.isEmpty()) << error;
    return instance;
}

/** Prepares and lets the plug-in's message-thread notifications (latency) arrive. */
void prepare (juce::AudioPluginInstance& plugin, double rate, int blockSize)
{
    // Releasing first lets one instance be prepared again at another rate, as the latency test
    // does. The layout and rate are set before prepareToPlay so that the plug-in is prepared with
    // them.
    plugin.releaseResources();
    plugin.setPlayConfigDetails (2, 2, rate, blockSize);
    plugin.prepareToPlay (rate, blockSize);
    juce::MessageManager::getInstance()->runDispatchLoopUntil (200);
}

//==============================================================================
TEST (Vst3Plugin, IdentityAsTheHostSeesIt)
{
    const auto description = describePlugin();
    ASSERT_NE (description, nullptr) << "no single plug-in in " << TQ_VST3_BUNDLE;
    EXPECT_EQ (description->name, "Torvel Quillet");
    EXPECT_EQ (description->manufacturerName, "Brasklin DSP");
    EXPECT_EQ (description->version, "1.0.0");
    EXPECT_EQ (description->category, "Fx");
    EXPECT_EQ (description->pluginFormatName, "VST3");
    EXPECT_FALSE (description->isInstrument);
    EXPECT_EQ (description->numInputChannels, 2);
    EXPECT_EQ (description->numOutputChannels, 2);
}

TEST (Vst3Plugin, ParametersTailAndLatency)
{
    auto plugin = loadPlugin (44100.0, 512);
    ASSERT_NE (plugin, nullptr);

    // The processor's four in host order; JUCE's VST3 wrapper appends its own bypass switch.
    const auto& parameters = plugin->getParameters();
    ASSERT_EQ (parameters.size(), 5);
    EXPECT_EQ (parameters[4]->getName (100), "Bypass");
    // Values are normalised as a host sees them: AMP at 50 in its range of 0 to 100 gives 0.5.
    const std::pair<const char*, float> expected[] = { { "AMP", 0.5f }, { "Input Level", 0.5f }, { "Output Level", 0.5f }, { "Amp 1 Selected", 1.0f } };
    for (int i = 0; i < 4; ++i)
    {
        EXPECT_EQ (parameters[i]->getName (100), expected[i].first);
        EXPECT_NEAR (parameters[i]->getValue(), expected[i].second, 1.0e-6f) << expected[i].first;
    }
    // Loading stops at the first missing capture, before the cabinets that give the tail.
    EXPECT_DOUBLE_EQ (plugin->getTailLengthSeconds(), TQ_EMBEDDED_CAPTURE_COUNT == 38 ? 0.5 : 0.0);
    EXPECT_FALSE (plugin->acceptsMidi());
    EXPECT_FALSE (plugin->producesMidi());

    // The capture engine's resampling delay, as the plug-in reports it.
    BoostModelEngine engine;
    // The expected delay comes from an engine prepared with the same rate and block size, so the
    // test holds no fixed number. At 44100 Hz it must be above zero, while at 48000 Hz, the second
    // preparation, the plug-in must report none.
    const auto expectedLatency = engine.prepare (44100.0, 512);
    EXPECT_GT (expectedLatency, 0);
    prepare (*plugin, 44100.0, 512);
    EXPECT_EQ (plugin->getLatencySamples(), expectedLatency);
    prepare (*plugin, 48000.0, 512);
    EXPECT_EQ (plugin->getLatencySamples(), 0);
}

TEST (Vst3Plugin, ProcessesAGuitarAtCommonRates)
{
    // With captures absent the output would be silent and the energy check below would fail for a
    // reason outside the code.
    if (TQ_EMBEDDED_CAPTURE_COUNT < 38)
        GTEST_SKIP() << "only " << TQ_EMBEDDED_CAPTURE_COUNT << " of the 38 captures were embedded in this build: the plug-in is silent";

    for (const auto rate : { 44100.0, 48000.0 })
    {
        SCOPED_TRACE (rate);
        auto plugin = loadPlugin (rate, 256);
        ASSERT_NE (plugin, nullptr);
        prepare (*plugin, rate, 256);

        const auto input = signals::guitar_like (rate, static_cast<size_t> (rate));
        juce::AudioBuffer<float> buffer (2, 256);
        juce::MidiBuffer midi;
        double energy = 0.0;
        bool allNormal = true;
        // Only full blocks are sent: 44100 samples give 172 blocks and leave 68 samples unused.
        for (size_t start = 0; start + 256 <= input.size(); start += 256)
        {
            for (int channel = 0; channel < 2; ++channel)
                buffer.copyFrom (channel, 0, input.data() + start, 256);
            plugin->processBlock (buffer, midi);
            for (int channel = 0; channel < 2; ++channel)
                for (int i = 0; i < 256; ++i)
                {
                    const auto x = buffer.getSample (channel, i);
                    // Rejects infinities, NaN and subnormal numbers, which can slow processing
                    // badly. Zero is let through separately because fpclassify gives it a class of
                    // its own.
                    allNormal = allNormal && std::isfinite (x) && (x == 0.0f || std::fpclassify (x) == FP_NORMAL);
                    energy += static_cast<double> (x) * x;
                }
        }
        EXPECT_TRUE (allNormal);
        // Silence would pass the check above, so some energy is required as well.
        EXPECT_GT (energy, 1.0e-3);
    }
}

TEST (Vst3Plugin, StateRoundTrip)
{
    auto source = loadPlugin (48000.0, 256);
    auto target = loadPlugin (48000.0, 256);
    ASSERT_NE (source, nullptr);
    ASSERT_NE (target, nullptr);

    // Each value differs from its default of 0.5, 0.5, 0.5 or 1, so a target that ignored the
    // state would be noticed.
    const float values[] = { 0.3f, 0.625f, 0.45f, 0.0f };
    for (int i = 0; i < 4; ++i)
        source->getParameters()[i]->setValueNotifyingHost (values[i]);
    juce::MessageManager::getInstance()->runDispatchLoopUntil (100);

    juce::MemoryBlock state;
    source->getStateInformation (state);
    target->setStateInformation (state.getData(), static_cast<int> (state.getSize()));
    juce::MessageManager::getInstance()->runDispatchLoopUntil (100);

    for (int i = 0; i < 4; ++i)
        EXPECT_NEAR (target->getParameters()[i]->getValue(), source->getParameters()[i]->getValue(), 1.0e-6f) << i;
    // The loop compares only target with source, so this pins AMP to the value set: had the source
    // ignored its change, both would agree at 0.5.
    EXPECT_NEAR (target->getParameters()[0]->getValue(), 0.3f, 1.0e-6f);
}

} // namespace

// The environment must be registered before the tests run. GoogleTest takes ownership of it and
// deletes it, so it is created with new and not freed here.
int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);
    ::testing::AddGlobalTestEnvironment (new JuceEnvironment());
    return RUN_ALL_TESTS();
}
