/*
 * Looks up compiled-in resources by identifier and builds the identifiers under which the
 * amplifier captures are stored.
 */
#include "EmbeddedResources.h"

#include "BinaryData.h"

ResourceBytes findEmbeddedResource (const char* identifier)
{
    int size = 0;
    const auto* data = BinaryData::getNamedResource (identifier, size);
    return { data, data != nullptr ? size : 0 };
}

juce::String captureIdentifier (int amplifier, double setting)
{
    // Setting 10.0 on amplifier 1 gives "Amp110_0_json".
    return "Amp" + juce::String (amplifier) + juce::String (setting, 1).replaceCharacter ('.', '_') + "_json";
}
