#include "support/stand_in_resources.h"

#include "support/model_fixtures.h"

#include "engine/loader/registry.h"

#include <memory>
#include <random>

namespace standin
{
namespace
{

constexpr int cabinetLength = 24000;

std::vector<float> noiseCabinet (std::uint32_t seed)
{
    std::mt19937 generator (seed);
    std::normal_distribution<float> normal (0.0f, 0.3f);
    std::vector<float> samples (cabinetLength);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = normal (generator) * std::exp (-static_cast<float> (i) / 1200.0f);
    samples[0] = 0.9f;
    return samples;
}

std::vector<float> unitImpulse (int delay)
{
    std::vector<float> samples (cabinetLength, 0.0f);
    samples.at (static_cast<size_t> (delay)) = 1.0f;
    return samples;
}

ResourceMap withCaptures (const std::string& amplifier1, const std::string& amplifier2)
{
    ResourceMap resources;
    for (int amplifier = 1; amplifier <= 2; ++amplifier)
        for (double setting = 1.0; setting <= 10.0; setting += 0.5)
            resources[captureIdentifier (amplifier, setting).toStdString()] = amplifier == 1 ? amplifier1 : amplifier2;
    return resources;
}

void appendLittleEndian (std::string& bytes, std::uint32_t value, int numBytes)
{
    for (int i = 0; i < numBytes; ++i)
        bytes.push_back (static_cast<char> ((value >> (8 * i)) & 0xff));
}

class PassThroughConfig : public tone::ModelConfig
{
public:
    std::unique_ptr<tone::DSP> create (std::vector<float>, double expectedSampleRate) override
    {
        return std::make_unique<tone::DSP> (1, 1, expectedSampleRate);
    }
};

} // namespace

ResourceMap wavenetResources()
{
    static const auto resources = []
    {
        auto map = withCaptures (fixtures::capture_document (1).dump(), fixtures::capture_document (101).dump());
        map["Mossan_1_wav"] = wavFile (noiseCabinet (7), 48000);
        map["Mossan_2_wav"] = wavFile (noiseCabinet (8), 48000);
        return map;
    }();
    return resources;
}

ResourceMap passThroughResources (int amplifier2CabinetDelay)
{
    auto map = withCaptures (passThroughCapture(), passThroughCapture());
    map["Mossan_1_wav"] = wavFile (unitImpulse (0), 48000);
    map["Mossan_2_wav"] = wavFile (unitImpulse (amplifier2CabinetDelay), 48000);
    return map;
}

EqAudioProcessor::Environment environmentOver (ResourceMap resources, bool fadeInOnPrepare)
{
    auto shared = std::make_shared<const ResourceMap> (std::move (resources));
    EqAudioProcessor::Environment environment;
    environment.resources = [shared] (const char* identifier) -> ResourceBytes
    {
        const auto found = shared->find (identifier);
        if (found == shared->end())
            return {};
        return { found->second.data(), static_cast<int> (found->second.size()) };
    };
    environment.fadeInOnPrepare = fadeInOnPrepare;
    return environment;
}

std::string wavFile (const std::vector<float>& samples, int sampleRate)
{
    const auto dataBytes = static_cast<std::uint32_t> (samples.size() * 3);
    std::string bytes = "RIFF";
    appendLittleEndian (bytes, 36 + dataBytes, 4);
    bytes += "WAVEfmt ";
    appendLittleEndian (bytes, 16, 4);
    appendLittleEndian (bytes, 1, 2); // PCM
    appendLittleEndian (bytes, 1, 2); // mono
    appendLittleEndian (bytes, static_cast<std::uint32_t> (sampleRate), 4);
    appendLittleEndian (bytes, static_cast<std::uint32_t> (sampleRate * 3), 4);
    appendLittleEndian (bytes, 3, 2);
    appendLittleEndian (bytes, 24, 2);
    bytes += "data";
    appendLittleEndian (bytes, dataBytes, 4);
    for (auto sample : samples)
    {
        const auto scaled = static_cast<std::int32_t> (std::lround (juce::jlimit (-1.0f, 1.0f, sample) * 8388607.0f));
        appendLittleEndian (bytes, static_cast<std::uint32_t> (scaled), 3);
    }
    return bytes;
}

std::string passThroughCapture (double sampleRate)
{
    const nlohmann::json document = { { "version", "0.7.0" },
                                      { "architecture", "PassThrough" },
                                      { "config", nlohmann::json::object() },
                                      { "weights", nlohmann::json::array() },
                                      { "sample_rate", sampleRate } };
    return document.dump();
}

void registerPassThroughArchitecture()
{
    auto& registry = tone::config_parser_registry();
    if (registry.find ("PassThrough") == registry.end())
        tone::register_config_parser (registry, "PassThrough",
                                      [] (const nlohmann::json&, double) { return std::make_unique<PassThroughConfig>(); });
}

//==============================================================================
LogCapture::LogCapture() : previous (juce::Logger::getCurrentLogger())
{
    juce::Logger::setCurrentLogger (this);
}

LogCapture::~LogCapture()
{
    juce::Logger::setCurrentLogger (previous);
}

std::vector<juce::String> LogCapture::lines() const
{
    const std::lock_guard<std::mutex> lock (mutex);
    return captured;
}

std::vector<juce::String> LogCapture::linesStartingWith (const juce::String& prefix) const
{
    std::vector<juce::String> matching;
    for (const auto& line : lines())
        if (line.startsWith (prefix))
            matching.push_back (line);
    return matching;
}

void LogCapture::logMessage (const juce::String& message)
{
    const std::lock_guard<std::mutex> lock (mutex);
    captured.push_back (message);
}

} // namespace standin
