// Loading of the embedded captures and cabinets: JSON documents to models, WAV files to
// impulse responses, done once in the processor's constructor.
#include "PluginProcessor.h"

#include "CaptureBank.h"

#include "engine/loader/json_read.h"
#include "engine/loader/model_file.h"
#include "engine/loader/registrations.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <nlohmann/json.hpp>

#include <mutex>
#include <stdexcept>

static_assert (TQ_CAPTURE_AMPLIFIERS == CaptureBank::numAmplifiers && TQ_CAPTURE_SETTINGS == CaptureBank::settingsPerAmplifier,
               "cmake/TqPlugin.cmake embeds another capture bank than CaptureBank.h describes");

namespace
{

struct CabinetResource
{
    const char* identifier;
    const char* fileName;
};

// Indexed in step with cabinets: entry 0 fills amplifier 1's impulse response, entry 1 amplifier
// 2's. loadCabinets loops to cabinets.size(), so the table needs at least that many entries.
constexpr CabinetResource cabinetResources[] = { { "Mossan_1_wav", "Mossan 1.wav" },
                                                 { "Mossan_2_wav", "Mossan 2.wav" } };

// The registry has no lock of its own, and hosts may create several instances at once.
std::mutex parserRegistrationMutex;

// Adds only the names the registry lacks, so a repeated call changes nothing. The lock spans
// lookup and insertion, so two instances cannot both find the same name missing.
void registerMissingParsers()
{
    const std::lock_guard<std::mutex> lock (parserRegistrationMutex);

    // A static link can drop the engine's own registrations, so every architecture the captures
    // may use is registered here again when missing.
    auto& registry = tone::config_parser_registry();
    for (const auto& architecture : tone::architecture_parsers)
        if (registry.find (architecture.name) == registry.end())
            tone::register_config_parser (registry, architecture.name, architecture.parse);
}

} // namespace

//==============================================================================
void EqAudioProcessor::loadCaptureBank()
{
    registerMissingParsers();

    // Sized before any loading, so when loadCapture throws, the slots from the failed index on
    // stay null.
    modelBank.resize (CaptureBank::numCaptures);
    int index = 0;
    // The bank is laid out amplifier by amplifier: a capture's index is (amplifier - 1) *
    // settingsPerAmplifier + step, so amplifier 2's first setting lands at settingsPerAmplifier.
    for (int amplifier = 1; amplifier <= CaptureBank::numAmplifiers; ++amplifier)
        for (int step = 0; step < CaptureBank::settingsPerAmplifier; ++step)
            loadCapture (amplifier, CaptureBank::settingAt (step), index++);
}

// Fills one bank slot or throws. Malformed JSON and absent keys throw nlohmann's own exception
// types, which do not derive from std::runtime_error.
void EqAudioProcessor::loadCapture (int amplifier, double setting, int index)
{
    const auto identifier = captureIdentifier (amplifier, setting);
    const auto bytes = environment.resources (identifier.toRawUTF8());
    if (bytes.data == nullptr || bytes.size <= 0)
        throw std::runtime_error ("Missing embedded AMP capture: " + identifier.toStdString());

    const auto* text = static_cast<const char*> (bytes.data);
    // Parsing a pointer range bounds the text by the resource's size, so it needs no terminating
    // zero.
    const auto document = nlohmann::json::parse (text, text + bytes.size);

    // The comparison is exact because nothing here resamples: a capture marked 44100 is refused.
    if (tone::read_number (document.at ("sample_rate")) != CaptureBank::sampleRate)
        throw std::runtime_error ("AMP capture must use the bank's native 48 kHz rate");

    // Built from the record directly: the file's metadata (loudness and the like) is not applied.
    tone::ModelFileData record;
    record.version = document.at ("version").get<std::string>();
    record.architecture = document.at ("architecture").get<std::string>();
    record.config = document.at ("config");
    record.weights = tone::read_float_array (document.at ("weights"));
    record.expected_sample_rate = CaptureBank::sampleRate;

    modelBank[static_cast<size_t> (index)] = tone::create_model (record);
    if (modelBank[static_cast<size_t> (index)] == nullptr)
        throw std::runtime_error ("Unable to initialize AMP capture: " + identifier.toStdString());
}

void EqAudioProcessor::loadCabinets()
{
    juce::WavAudioFormat wav;
    for (size_t i = 0; i < cabinets.size(); ++i)
    {
        const auto& resource = cabinetResources[i];
        const auto bytes = environment.resources (resource.identifier);
        const auto name = std::string (resource.fileName);

        std::unique_ptr<juce::AudioFormatReader> reader;
        // The stream reads the resource bytes in place (false means no copy), so they must outlive
        // the reader. The last true has createReaderFor delete the stream when it cannot make a
        // reader; otherwise the reader owns it.
        if (bytes.data != nullptr && bytes.size > 0)
            reader.reset (wav.createReaderFor (new juce::MemoryInputStream (bytes.data, static_cast<size_t> (bytes.size), false), true));
        if (reader == nullptr || reader->lengthInSamples <= 0)
            throw std::runtime_error ("Unable to decode embedded cabinet " + name);

        const auto length = static_cast<int> (reader->lengthInSamples);
        juce::AudioBuffer<float> samples (1, length);
        // Takes the left channel only, so a stereo file's right channel is dropped. The samples
        // arrive as floats whatever the file's bit depth.
        if (! reader->read (&samples, 0, length, 0, true, false))
            throw std::runtime_error ("Unable to read embedded cabinet " + name);

        // The file's own rate is kept beside the samples, as they are not converted here.
        cabinets[i].sampleRate = reader->sampleRate;
        cabinets[i].samples.assign (samples.getReadPointer (0), samples.getReadPointer (0) + length);
    }
}
