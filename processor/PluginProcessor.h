#pragma once

#include "BoostModelEngine.h"
#include "EmbeddedResources.h"
#include "PitchDetector.h"
#include "PresetManager.h"
#include "StateProperties.h"
#include "dsp/ImpulseResponse.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <memory>
#include <vector>

/** The amplifier processor of every deliverable: input level, capture, cabinet, output level,
    with the tuner, the level meters and the saved state beside the chain. */
class EqAudioProcessor : public juce::AudioProcessor,
                         private juce::AudioProcessorValueTreeState::Listener
{
public:
    /** What the processor takes from its surroundings. */
    struct Environment
    {
        /** Where the captures and cabinets are read from. */
        ResourceLookup resources = findEmbeddedResource;
        /** Whether every preparation starts a short fade-in (the standalone program, which opens
            its audio device while the user may be listening). */
        bool fadeInOnPrepare = juce::JUCEApplicationBase::isStandaloneApp();
    };

    /** Loads the embedded captures and cabinets; falls silent (and logs) when that fails. */
    EqAudioProcessor();
    /** The same over other resources or another fade-in choice. */
    explicit EqAudioProcessor (Environment environment);
    ~EqAudioProcessor() override;

    //==============================================================================
    /** "Torvel Quillet". */
    const juce::String getName() const override;
    /** Sizes everything for the rate and block size, resets every capture and reports the latency;
        a rate the chain cannot run at leaves the processor silent until the next preparation. */
    void prepareToPlay (double sampleRate, int samplesPerBlock) override;
    /** Keeps the buffers until the next preparation. */
    void releaseResources() override;
    /** The chain on one block; silence before a preparation or without resources. */
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using juce::AudioProcessor::processBlock;

    /** The longest decoded cabinet, in seconds. */
    double getTailLengthSeconds() const override;
    /** No MIDI in. */
    bool acceptsMidi() const override;
    /** No MIDI out. */
    bool producesMidi() const override;
    /** An audio effect. */
    bool isMidiEffect() const override;

    /** The amplifier's editor at the window scale of the state. */
    juce::AudioProcessorEditor* createEditor() override;
    /** Always true. */
    bool hasEditor() const override;

    /** One program without a name; programs cannot be changed. */
    int getNumPrograms() override;
    /** 0. */
    int getCurrentProgram() override;
    /** Ignored. */
    void setCurrentProgram (int index) override;
    /** Empty. */
    const juce::String getProgramName (int index) override;
    /** Ignored. */
    void changeProgramName (int index, const juce::String& newName) override;

    /** The state tree with the tuner reference, as binary XML. */
    void getStateInformation (juce::MemoryBlock& destData) override;
    /** Applies a saved state; data that is not one leaves everything as it was. */
    void setStateInformation (const void* data, int sizeInBytes) override;

    /** Mono or stereo on each side, except stereo in with mono out. */
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    //==============================================================================
    /** The input meter in dB (floor -100), as the last block left it. */
    float getInputLevelDb() const noexcept;
    /** The output meter in dB (floor -100), as the last block left it. */
    float getOutputLevelDb() const noexcept;

    /** Whether every capture and both cabinets loaded. */
    bool areResourcesReady() const noexcept;
    /** Why loading failed; empty when it did not. */
    const juce::String& getResourceError() const noexcept;
    /** The captures by bank index (see CaptureBank); null where loading stopped. */
    const std::vector<std::shared_ptr<tone::DSP>>& getCaptureBank() const noexcept;
    /** The decoded cabinet impulse responses of amplifier 1 and 2. */
    const std::array<dsp::ImpulseResponseData, 2>& getCabinets() const noexcept;
    /** The capture engine. */
    const BoostModelEngine& getEngine() const noexcept;

private:
    std::vector<std::shared_ptr<tone::DSP>> modelBank;
    BoostModelEngine engine;

public:
    /** The four parameters and the state tree. */
    juce::AudioProcessorValueTreeState parameters;
    /** Set by every state restore; the editor takes it back to false when it reacts. */
    std::atomic<bool> stateRestored { false };
    /** The editor's window scale: 0.5, 0.75 or 1.0. */
    std::atomic<double> uiScale { StateProperties::defaultWindowScale };

private:
    std::unique_ptr<Service::PresetManager> presetManager;
    std::atomic<float>* ampParameter = nullptr;
    std::atomic<float>* isAmp1Parameter = nullptr;
    std::atomic<float>* inputGainParameter = nullptr;
    std::atomic<float>* outputGainParameter = nullptr;

    std::vector<double> engineInput, engineOutput;
    std::array<dsp::ImpulseResponseData, 2> cabinets;
    std::array<std::unique_ptr<dsp::ImpulseResponse>, 2> cabinetConvolvers;
    juce::SmoothedValue<float> cabinetBlend { 0.0f };

    std::atomic<bool> resourcesReady { false };
    juce::String resourceError;

    juce::SmoothedValue<float> inputGainRamp { 1.0f }, outputGainRamp { 1.0f };
    int preparedBlockSize = 0;

public:
    /** The tuner's detector; the editor reads its reading and sets its reference pitch. */
    PitchDetector pitchDetector;
    /** Set while the tuner panel is open: the detector analyses the input. */
    std::atomic<bool> tunerActive { false };
    /** Set while the tuner panel is open: the output is muted. */
    std::atomic<bool> tunerMutesOutput { false };

private:
    bool tunerResetDone = false;
    juce::SmoothedValue<float> tunerMuteRamp { 1.0f };
    juce::SmoothedValue<float> inputLevelDb { 0.0f }, outputLevelDb { 0.0f };
    std::atomic<float> publishedInputLevelDb { -100.0f }, publishedOutputLevelDb { -100.0f };
    juce::SmoothedValue<float> startupFade { 1.0f };
    Environment environment;

    void loadCaptureBank();
    void loadCapture (int amplifier, double setting, int index);
    void loadCabinets();

    void parameterChanged (const juce::String& parameterID, float newValue) override;
    /** The capture the raw "amp" and "is amp 1" values select. */
    int wantedModelIndex() const noexcept;
    void updateTargetModelIndex();

    void prepareChain (double sampleRate, int maximumBlockSize);
    bool isSilent() const noexcept;
    void analyseTunerInput (juce::AudioBuffer<float>& buffer, int numInputs);
    void updateBlockTargets();
    double processChunk (juce::AudioBuffer<float>& buffer, int position, int numSamples, int numInputs, int numOutputs);
    struct CabinetOutput
    {
        size_t amplifier = 0;
        bool blending = false;
        std::array<const double*, 2> outputs {};
    };
    CabinetOutput runCabinets (int numSamples);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (EqAudioProcessor)
};
