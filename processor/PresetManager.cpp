/*
 * Ties one Value to the state's property for this object's lifetime; construction registers the
 * listener and binds, destruction undoes both.
 */
#include "PresetManager.h"

#include "StateProperties.h"

namespace Service
{

PresetManager::PresetManager (juce::AudioProcessorValueTreeState& parameterTree)
    : parameters (parameterTree)
{
    parameters.state.addListener (this);
    presetNameValue.referTo (parameters.state.getPropertyAsValue (StateProperties::presetName, nullptr));
}

PresetManager::~PresetManager()
{
    parameters.state.removeListener (this);
    presetNameValue.referTo (juce::Value());
}

void PresetManager::valueTreeRedirected (juce::ValueTree& tree)
{
    // The Value still refers to the replaced tree, so it is bound anew.
    presetNameValue.referTo (tree.getPropertyAsValue (StateProperties::presetName, nullptr));
}

} // namespace Service
