/*
 * Mixes the host's input to mono, sends it through input gain, capture engine, cabinet convolution
 * and output gain, and writes the result to each output channel. The constructor loads captures
 * and cabinets, prepareToPlay sizes the chain for one block length, and processBlock cuts longer
 * blocks into chunks of that length. Controls reach the audio thread as atomics read once per
 * block, with ramps smoothing the gains; levels travel back to the display as atomics too.
 * preparedBlockSize doubles as the readiness mark: it is zeroed before a preparation and set as
 * its last step, and while it is zero the output is silent.
 */
#include "PluginProcessor.h"

#include "CaptureBank.h"
#include "PluginEditor.h"

#include "Parameters.h"
#include "SavedState.h"
#include "StateProperties.h"

#include <cmath>
#include <exception>

namespace
{

constexpr float meterFloorDb = -100.0f;

// An RMS of 0.5 gives about -6 dB, and 0.000001 gives -120 dB, which is raised to the floor. Zero
// and NaN both fail the comparison and take the floor without reaching the logarithm.
float levelDbFromRms (float rms) noexcept
{
    return rms > 0.0f ? juce::jmax (meterFloorDb, 20.0f * std::log10 (rms)) : meterFloorDb;
}

/** Rises at once, falls linearly over the meter's ramp. */
void followLevel (juce::SmoothedValue<float>& meter, float levelDb, int numSamples) noexcept
{
    // The meter is touched once per block while its ramp counts samples, so it first catches up by
    // the whole block. At 48 kHz the 0.5 s ramp has 24000 samples, and a block of 480 covers a
    // fiftieth of it.
    meter.skip (numSamples);
    if (meter.getCurrentValue() > levelDb)
        meter.setTargetValue (levelDb);
    else
        meter.setCurrentAndTargetValue (levelDb);
}

void applyRamp (juce::AudioBuffer<float>& buffer, int numOutputs, juce::SmoothedValue<float>& ramp) noexcept
{
    for (int i = 0; i < buffer.getNumSamples(); ++i)
    {
        // Taken once per frame, outside the channel loop: a call per channel would give the
        // channels different gains and shorten the ramp.
        const auto gain = ramp.getNextValue();
        for (int channel = 0; channel < numOutputs; ++channel)
            buffer.getWritePointer (channel)[i] *= gain;
    }
}

// Channel 0 can stand for the whole output because processChunk writes the same sample to each
// output channel and applyRamp scales them alike.
float channelZeroRms (const juce::AudioBuffer<float>& buffer) noexcept
{
    const auto numSamples = buffer.getNumSamples();
    if (numSamples <= 0 || buffer.hasBeenCleared() || buffer.getNumChannels() < 1)
        return 0.0f;

    const auto* samples = buffer.getReadPointer (0);
    double sum = 0.0;
    for (int i = 0; i < numSamples; ++i)
        sum += static_cast<double> (samples[i] * samples[i]);
    return static_cast<float> (std::sqrt (sum / numSamples));
}

/** Non-finite input samples would poison every history downstream; they count as silence. */
void replaceNonFiniteSamples (juce::AudioBuffer<float>& buffer, int numInputs) noexcept
{
    for (int channel = 0; channel < numInputs; ++channel)
    {
        auto* samples = buffer.getWritePointer (channel);
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            if (! std::isfinite (samples[i]))
                samples[i] = 0.0f;
    }
}

// Infinity would pass the comparison alone, hence the separate test; NaN fails both.
bool isUsableSampleRate (double sampleRate) noexcept
{
    return std::isfinite (sampleRate) && sampleRate > 0.0;
}

} // namespace

//==============================================================================
EqAudioProcessor::EqAudioProcessor() : EqAudioProcessor (Environment {}) {}

EqAudioProcessor::EqAudioProcessor (Environment environmentToUse)
    : juce::AudioProcessor (BusesProperties()
                                .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      parameters (*this, nullptr, StateProperties::stateType, makeParameterLayout()),
      environment (std::move (environmentToUse))
{
    auto& state = parameters.state;
    state.setProperty (StateProperties::presetName, "Default", nullptr);
    state.setProperty (StateProperties::version, StateProperties::currentVersion, nullptr);
    // Set here rather than by the editor: hosts copy the live state on other threads.
    state.setProperty (StateProperties::size, StateProperties::defaultWindowScale, nullptr);

    presetManager = std::make_unique<Service::PresetManager> (parameters);

    // These point at atomics owned by the parameter tree, which lets the audio thread read values
    // without a lookup by name. wantedModelIndex dereferences two of them, so they must be set
    // before the engine selection and the listener registration below.
    ampParameter = parameters.getRawParameterValue (ParameterIds::amp);
    isAmp1Parameter = parameters.getRawParameterValue (ParameterIds::isAmp1);
    inputGainParameter = parameters.getRawParameterValue (ParameterIds::inputGain);
    outputGainParameter = parameters.getRawParameterValue (ParameterIds::outputGain);

    try
    {
        loadCaptureBank();
        loadCabinets();
        resourcesReady = true;
    }
    catch (const std::exception& e)
    {
        // A failed load does not stop construction: the host gets a working but silent processor,
        // and the text stays available through getResourceError.
        resourceError = juce::String::fromUTF8 (e.what());
        resourcesReady = false;
        juce::Logger::writeToLog ("Torvel Quillet resource error: " + resourceError);
    }

    // The engine receives its own list but shares the captures themselves with modelBank. This has
    // to precede wantedModelIndex: with no bank set, the engine counts one step per amplifier and
    // would answer 0 for any setting.
    engine.setModels (modelBank, CaptureBank::sampleRate);
    engine.selectInitialModel (wantedModelIndex());

    // Registered last, since a callback uses both the raw value pointers and the engine.
    parameters.addParameterListener (ParameterIds::amp, this);
    parameters.addParameterListener (ParameterIds::isAmp1, this);
}

EqAudioProcessor::~EqAudioProcessor()
{
    // Removed while the members are still alive, so that no callback can reach an engine that is
    // already destroyed.
    parameters.removeParameterListener (ParameterIds::amp, this);
    parameters.removeParameterListener (ParameterIds::isAmp1, this);
}

//==============================================================================
void EqAudioProcessor::parameterChanged (const juce::String& parameterID, float)
{
    // The callback may run on whichever thread changed the parameter, so it does no more than
    // store an atomic index. The switch itself waits for the engine's next process call.
    if (parameterID == ParameterIds::amp || parameterID == ParameterIds::isAmp1)
        updateTargetModelIndex();
}

int EqAudioProcessor::wantedModelIndex() const noexcept
{
    return engine.modelIndexFor (ampPositionFor (ampParameter->load()), amplifierIndexFor (isAmp1Parameter->load()));
}

void EqAudioProcessor::updateTargetModelIndex()
{
    engine.targetModelIndex.store (wantedModelIndex(), std::memory_order_relaxed);
}

//==============================================================================
const juce::String EqAudioProcessor::getName() const { return "Torvel Quillet"; }

void EqAudioProcessor::prepareToPlay (double sampleRate, int samplesPerBlock)
{
    juce::Logger::writeToLog ("=== Torvel Quillet prepareToPlay === sampleRate: " + juce::String (sampleRate)
                              + " samplesPerBlock: " + juce::String (samplesPerBlock));

    // A rate the chain cannot run at (or memory running out) leaves the processor silent until a
    // usable preparation: an exception must not reach the host.
    preparedBlockSize = 0;
    if (! isUsableSampleRate (sampleRate))
        return;

    try
    {
        // A host that announces 0 samples still gets chunks of one sample; processBlock advances
        // by this size and could not progress with 0.
        prepareChain (sampleRate, juce::jmax (samplesPerBlock, 1));
    }
    catch (const std::exception&)
    {
        preparedBlockSize = 0;
        // A silent processor must not go on reporting the latency of an earlier preparation.
        setLatencySamples (0);
    }
}

// Builds the whole chain for one rate and block length. Ramps are placed directly on the current
// settings, so playback does not begin with a glide from old values. Anything here may throw;
// because preparedBlockSize is assigned at the very end, a chain left half built stays silent.
void EqAudioProcessor::prepareChain (double sampleRate, int maximumBlockSize)
{
    pitchDetector.prepare (sampleRate);
    pitchDetector.reset();
    tunerResetDone = false;

    tunerMuteRamp.reset (sampleRate, 0.03);
    tunerMuteRamp.setCurrentAndTargetValue (tunerMutesOutput.load() ? 0.0f : 1.0f);

    engineInput.assign (static_cast<size_t> (maximumBlockSize), 0.0);
    engineOutput.assign (static_cast<size_t> (maximumBlockSize), 0.0);

    inputGainRamp.reset (sampleRate, 0.2);
    inputGainRamp.setCurrentAndTargetValue (levelToGain (inputGainParameter->load()));
    outputGainRamp.reset (sampleRate, 0.2);
    outputGainRamp.setCurrentAndTargetValue (levelToGain (outputGainParameter->load()));

    cabinetBlend.reset (sampleRate, 0.2);
    // 0 stands for the first cabinet alone and 1 for the second, so the amplifier index serves as
    // the blend position.
    cabinetBlend.setCurrentAndTargetValue (static_cast<float> (amplifierIndexFor (isAmp1Parameter->load())));

    if (resourcesReady.load())
    {
        for (size_t i = 0; i < cabinets.size(); ++i)
        {
            // Stored only after its own preparation has succeeded, so a slot never receives a
            // convolver that is not ready. If the resources failed to load, the slots stay empty.
            auto convolver = std::make_unique<dsp::ImpulseResponse> (cabinets[i], sampleRate);
            convolver->prepare (static_cast<size_t> (maximumBlockSize));
            cabinetConvolvers[i] = std::move (convolver);
        }
    }

    for (auto* meter : { &inputLevelDb, &outputLevelDb })
    {
        meter->reset (sampleRate, 0.5);
        meter->setCurrentAndTargetValue (meterFloorDb);
    }
    publishedInputLevelDb.store (meterFloorDb, std::memory_order_relaxed);
    publishedOutputLevelDb.store (meterFloorDb, std::memory_order_relaxed);

    // Must come before engine.prepare, which adopts the stored target without a crossfade. An
    // older target would be played first and then faded away from.
    updateTargetModelIndex();
    setLatencySamples (engine.prepare (sampleRate, maximumBlockSize));

    startupFade.reset (sampleRate, 0.3);
    // Without the fade-in, current and target value are both 1, so the ramp is not smoothing and
    // processBlock passes over it. With it, the gain climbs from 0 to 1 in 0.3 s, or 14400 samples
    // at 48 kHz.
    startupFade.setCurrentAndTargetValue (environment.fadeInOnPrepare ? 0.0f : 1.0f);
    startupFade.setTargetValue (1.0f);

    preparedBlockSize = maximumBlockSize;
}

void EqAudioProcessor::releaseResources() {}

bool EqAudioProcessor::isSilent() const noexcept
{
    // processBlock asks this before any processing, because runCabinets uses both convolvers
    // without testing for null.
    return ! resourcesReady.load() || cabinetConvolvers[0] == nullptr || cabinetConvolvers[1] == nullptr
        || preparedBlockSize < 1;
}

void EqAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;

    const auto numSamples = buffer.getNumSamples();
    const auto numInputs = juce::jmin (getTotalNumInputChannels(), buffer.getNumChannels());
    const auto numOutputs = juce::jmin (getTotalNumOutputChannels(), buffer.getNumChannels());

    for (auto channel = numInputs; channel < numOutputs; ++channel)
        buffer.clear (channel, 0, numSamples);

    if (isSilent())
    {
        buffer.clear();
        return;
    }
    // An empty block must leave here, since the input level below is divided by numSamples.
    if (numSamples == 0)
        return;

    // The order matters: the samples are made finite before the tuner or the engine stores them,
    // and the tuner reads the buffer before the chunks overwrite it. It therefore hears the input
    // without the input gain.
    replaceNonFiniteSamples (buffer, numInputs);
    analyseTunerInput (buffer, numInputs);
    updateBlockTargets();

    double inputSquares = 0.0;
    // With 512 prepared, a block of 1200 runs as 512, 512 and 176. Each chunk returns its sum of
    // squares, so the level below covers the whole block.
    for (int position = 0; position < numSamples; position += preparedBlockSize)
        inputSquares += processChunk (buffer, position, juce::jmin (numSamples - position, preparedBlockSize), numInputs, numOutputs);

    followLevel (inputLevelDb, levelDbFromRms (std::sqrt (static_cast<float> (inputSquares / numSamples))), numSamples);
    publishedInputLevelDb.store (inputLevelDb.getCurrentValue(), std::memory_order_relaxed);

    // The mute comes after the tuner has read its input and before the output is measured, so
    // tuning goes on while muted and the output meter falls.
    tunerMuteRamp.setTargetValue (tunerMutesOutput.load() ? 0.0f : 1.0f);
    applyRamp (buffer, numOutputs, tunerMuteRamp);

    if (startupFade.isSmoothing())
        applyRamp (buffer, numOutputs, startupFade);

    followLevel (outputLevelDb, levelDbFromRms (channelZeroRms (buffer)), numSamples);
    publishedOutputLevelDb.store (outputLevelDb.getCurrentValue(), std::memory_order_relaxed);
}

void EqAudioProcessor::analyseTunerInput (juce::AudioBuffer<float>& buffer, int numInputs)
{
    if (! tunerActive.load())
    {
        // Clearing the flag while the tuner is off makes the next activation start from an empty
        // analysis instead of the signal heard before the pause.
        tunerResetDone = false;
        return;
    }

    if (! tunerResetDone)
    {
        pitchDetector.reset();
        tunerResetDone = true;
    }

    // A view of the host's channels: no copy.
    const juce::AudioBuffer<float> input (buffer.getArrayOfWritePointers(), numInputs, buffer.getNumSamples());
    pitchDetector.process (input);
}

void EqAudioProcessor::updateBlockTargets()
{
    inputGainRamp.setTargetValue (levelToGain (inputGainParameter->load()));
    outputGainRamp.setTargetValue (levelToGain (outputGainParameter->load()));
    // The index is stored here as well as in parameterChanged, so the engine's choice for this
    // block rests on values read at its start.
    updateTargetModelIndex();
}

// Works in place: the chunk's input is read completely into engineInput before the same stretch of
// the buffer is overwritten, and later chunks find their input untouched. numSamples must not
// exceed preparedBlockSize, the length of both engine buffers.
double EqAudioProcessor::processChunk (juce::AudioBuffer<float>& buffer, int position, int numSamples, int numInputs, int numOutputs)
{
    double inputSquares = 0.0;
    const auto* left = numInputs > 0 ? buffer.getReadPointer (0, position) : nullptr;
    const auto* right = numInputs > 1 ? buffer.getReadPointer (1, position) : nullptr;
    for (int i = 0; i < numSamples; ++i)
    {
        // Two channels are averaged, so 0.8 and 0.4 give 0.6 and equal channels keep their level.
        // With no input channel the chain runs on zeros.
        auto x = right != nullptr ? (left[i] + right[i]) * 0.5f : (left != nullptr ? left[i] : 0.0f);
        x *= inputGainRamp.getNextValue();
        engineInput[static_cast<size_t> (i)] = static_cast<double> (x);
        inputSquares += engineInput[static_cast<size_t> (i)] * engineInput[static_cast<size_t> (i)];
    }

    engine.process (engineInput.data(), engineOutput.data(), numSamples);

    // Has to follow engine.process, which may just have moved activeModelIndex to another
    // amplifier.
    const auto cabinet = runCabinets (numSamples);

    for (int i = 0; i < numSamples; ++i)
    {
        const auto blend = static_cast<double> (cabinetBlend.getNextValue());
        // Outside a blend only the selected amplifier's output was computed, so the other must not
        // be read.
        const auto y = cabinet.blending ? (1.0 - blend) * cabinet.outputs[0][i] + blend * cabinet.outputs[1][i]
                                        : cabinet.outputs[cabinet.amplifier][i];
        const auto v = static_cast<float> (y) * outputGainRamp.getNextValue();
        for (int channel = 0; channel < numOutputs; ++channel)
            buffer.getWritePointer (channel, position)[i] = v;
    }
    return inputSquares;
}

EqAudioProcessor::CabinetOutput EqAudioProcessor::runCabinets (int numSamples)
{
    CabinetOutput result;
    // Taken from the index the engine has acted on, not from the parameter, so the cabinet changes
    // together with the capture. Integer division by 19 gives 0 for indices 0 to 18 and 1 for 19
    // to 37.
    result.amplifier = static_cast<size_t> (engine.activeModelIndex / CaptureBank::settingsPerAmplifier);
    cabinetBlend.setTargetValue (static_cast<float> (result.amplifier));
    // Asked before processChunk draws any blend values, so a blend ending inside this chunk still
    // has both outputs for all of it.
    result.blending = cabinetBlend.isSmoothing();

    // Outside a blend only the selected cabinet convolves; the other keeps its history current.
    double* chunk[] = { engineOutput.data() };
    const auto frames = static_cast<size_t> (numSamples);
    for (size_t i = 0; i < cabinetConvolvers.size(); ++i)
    {
        if (result.blending || result.amplifier == i)
            result.outputs[i] = cabinetConvolvers[i]->process (chunk, 1, frames)[0];
        else
            cabinetConvolvers[i]->skipBlock (chunk, frames);
    }
    return result;
}

//==============================================================================
double EqAudioProcessor::getTailLengthSeconds() const
{
    // The longer cabinet decides, since either can be selected: 24000 samples at 48 kHz ring for
    // 0.5 s. Cabinets that were never loaded have no usable rate and are passed over, which also
    // avoids a division by zero.
    double longest = 0.0;
    for (const auto& cabinet : cabinets)
        if (cabinet.sampleRate > 0.0)
            longest = juce::jmax (longest, static_cast<double> (cabinet.samples.size()) / cabinet.sampleRate);
    return longest;
}

bool EqAudioProcessor::acceptsMidi() const { return false; }
bool EqAudioProcessor::producesMidi() const { return false; }
bool EqAudioProcessor::isMidiEffect() const { return false; }

juce::AudioProcessorEditor* EqAudioProcessor::createEditor()
{
    // Only the standalone program's own window takes the native title bar; a host's window is not
    // a TopLevelWindow of ours.
    if (wrapperType == wrapperType_Standalone)
    {
        auto& desktop = juce::Desktop::getInstance();
        if (desktop.getNumComponents() == 1)
            if (auto* window = dynamic_cast<juce::TopLevelWindow*> (desktop.getComponent (0)))
                window->setUsingNativeTitleBar (true);
    }
    return new EqAudioProcessorEditor (*this, parameters);
}
bool EqAudioProcessor::hasEditor() const { return true; }

// One program is reported instead of none, because some hosts cope badly with zero.
int EqAudioProcessor::getNumPrograms() { return 1; }
int EqAudioProcessor::getCurrentProgram() { return 0; }
void EqAudioProcessor::setCurrentProgram (int) {}
const juce::String EqAudioProcessor::getProgramName (int) { return {}; }
void EqAudioProcessor::changeProgramName (int, const juce::String&) {}

//==============================================================================
void EqAudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    auto copy = parameters.copyState();
    // The tuner reference is not a host parameter, so it travels as a property. It is written to
    // the copy, which leaves the live state alone.
    copy.setProperty (StateProperties::tunerReferenceHz, static_cast<double> (pitchDetector.getReferenceHz()), nullptr);
    if (const auto xml = copy.createXml())
        copyXmlToBinary (*xml, destData);
}

void EqAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    const auto xml = SavedState::readDocument (data, sizeInBytes);
    if (xml != nullptr && SavedState::isAcceptedRoot (*xml))
    {
        auto rebuilt = SavedState::rebuild (juce::ValueTree::fromXml (*xml), parameters);

        const auto referenceHz = SavedState::referencePitchFrom (rebuilt.getProperty (StateProperties::tunerReferenceHz));
        // The detector stores what it is given, so the value goes through referencePitchFrom
        // first. Writing the result back keeps the saved property and the detector in agreement.
        pitchDetector.setReferenceHz (referenceHz);
        rebuilt.setProperty (StateProperties::tunerReferenceHz, static_cast<double> (referenceHz), nullptr);

        parameters.replaceState (rebuilt);

        auto& state = parameters.state;
        // A state without a window size gets the default in both uiScale and the tree, so the next
        // save contains one.
        if (! state.hasProperty (StateProperties::size))
        {
            uiScale = StateProperties::defaultWindowScale;
            state.setProperty (StateProperties::size, StateProperties::defaultWindowScale, nullptr);
        }
        else
        {
            uiScale = SavedState::windowScaleFrom (state.getProperty (StateProperties::size));
        }

        // Stores the restored choice at once, so a preparation that comes before the next block
        // already finds it.
        updateTargetModelIndex();
    }
    // Also set when the data was rejected: it records that a restore was attempted, not that it
    // succeeded.
    stateRestored.exchange (true);
}

//==============================================================================
bool EqAudioProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto isMonoOrStereo = [] (const juce::AudioChannelSet& set)
    { return set == juce::AudioChannelSet::mono() || set == juce::AudioChannelSet::stereo(); };

    const auto input = layouts.getMainInputChannelSet();
    const auto output = layouts.getMainOutputChannelSet();
    if (! isMonoOrStereo (output) || ! isMonoOrStereo (input))
        return false;
    // Leaves mono to mono, mono to stereo and stereo to stereo. A disabled main bus has already
    // failed the test above, being neither mono nor stereo.
    return ! (input == juce::AudioChannelSet::stereo() && output == juce::AudioChannelSet::mono());
}

//==============================================================================
float EqAudioProcessor::getInputLevelDb() const noexcept { return publishedInputLevelDb.load (std::memory_order_relaxed); }
float EqAudioProcessor::getOutputLevelDb() const noexcept { return publishedOutputLevelDb.load (std::memory_order_relaxed); }

bool EqAudioProcessor::areResourcesReady() const noexcept { return resourcesReady.load(); }
const juce::String& EqAudioProcessor::getResourceError() const noexcept { return resourceError; }
// These are the very objects the engine plays, so running one from elsewhere would disturb its
// signal history.
const std::vector<std::shared_ptr<tone::DSP>>& EqAudioProcessor::getCaptureBank() const noexcept { return modelBank; }
const std::array<dsp::ImpulseResponseData, 2>& EqAudioProcessor::getCabinets() const noexcept { return cabinets; }
const BoostModelEngine& EqAudioProcessor::getEngine() const noexcept { return engine; }

//==============================================================================
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    // The caller takes ownership of the new processor.
    return new EqAudioProcessor();
}
