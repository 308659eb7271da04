/*
 * Checks a stored state blob and turns it into a tree with usable parameter values. The document
 * and root checks decide whether the data is accepted at all; rebuild then makes a new tree and
 * passes each stored value through parameterValueFrom, which falls back to the default. Tuner
 * reference and window scale have their own rules for single values. The functions share no
 * mutable state and leave their arguments unchanged.
 */
#include "SavedState.h"

#include "Parameters.h"
#include "StateProperties.h"

#include <cmath>
#include <optional>

namespace SavedState
{
namespace
{

constexpr float defaultReferenceHz = 440.0f;
constexpr float lowestReferenceHz = 432.0f;
constexpr float highestReferenceHz = 448.0f;

/** The whole text as a number, or nothing when anything but blanks surrounds it. */
std::optional<double> parseNumber (const juce::String& text)
{
    auto start = text.getCharPointer().findEndOfWhitespace();
    auto end = start;
    const auto value = juce::CharacterFunctions::readDoubleValue (end);
    // Reading moves end past the number, so " 12.5 " gives 12.5, while "12.5 dB" is refused for
    // the text left over.
    if (end == start || ! end.findEndOfWhitespace().isEmpty())
        return std::nullopt;
    return value;
}

// Properties restored from XML arrive as strings. They are parsed strictly, because var's own
// conversion would turn text without a number into 0 instead of reporting nothing.
std::optional<double> numberFrom (const juce::var& stored)
{
    if (stored.isString())
        return parseNumber (stored.toString());
    if (stored.isDouble() || stored.isInt() || stored.isInt64() || stored.isBool())
        return static_cast<double> (stored);
    return std::nullopt;
}

// JUCE keeps the default normalised to 0..1, so it is converted to the parameter's own units.
double defaultValueOf (const juce::RangedAudioParameter& parameter)
{
    return static_cast<double> (parameter.convertFrom0to1 (parameter.getDefaultValue()));
}

} // namespace

std::unique_ptr<juce::XmlElement> readDocument (const void* data, int sizeInBytes)
{
    constexpr int headerSize = 8;
    if (data == nullptr || sizeInBytes <= headerSize)
        return nullptr;

    // JUCE's header is a 4-byte marker and a little-endian text length. Widening keeps large
    // unsigned lengths positive; a 108-byte blob can hold at most 100 bytes of text.
    const auto textLength = static_cast<juce::int64> (juce::ByteOrder::littleEndianInt (juce::addBytesToPointer (data, 4)));
    if (textLength > sizeInBytes - headerSize)
        return nullptr;
    return juce::AudioProcessor::getXmlFromBinary (data, sizeInBytes);
}

bool isAcceptedRoot (const juce::XmlElement& root)
{
    const auto& tag = root.getTagName();
    return tag.equalsIgnoreCase (StateProperties::stateType.toString())
        || tag.equalsIgnoreCase (StateProperties::legacyStateType.toString());
}

juce::ValueTree rebuild (const juce::ValueTree& restored, const juce::AudioProcessorValueTreeState& parameters)
{
    juce::ValueTree rebuilt (StateProperties::stateType);
    // Copies properties only, so children that match no known parameter are left behind.
    rebuilt.copyPropertiesFrom (restored, nullptr);
    rebuilt.removeProperty (StateProperties::dialView, nullptr);
    rebuilt.setProperty (StateProperties::version, StateProperties::currentVersion, nullptr);

    for (const auto* id : ParameterIds::hostOrder)
    {
        const auto* parameter = parameters.getParameter (id);
        jassert (parameter != nullptr);
        // The first match wins over duplicates. Without a match the tree is invalid and its value
        // void, which becomes the default below.
        const auto stored = restored.getChildWithProperty (StateProperties::parameterId, juce::String (id));

        juce::ValueTree child (StateProperties::parameter);
        child.setProperty (StateProperties::parameterId, juce::String (id), nullptr);
        child.setProperty (StateProperties::parameterValue,
                           parameterValueFrom (stored.getProperty (StateProperties::parameterValue), *parameter),
                           nullptr);
        rebuilt.appendChild (child, nullptr);
    }
    return rebuilt;
}

double parameterValueFrom (const juce::var& stored, const juce::RangedAudioParameter& parameter)
{
    const auto number = numberFrom (stored);
    if (! number.has_value() || ! std::isfinite (*number))
        return defaultValueOf (parameter);

    const auto& range = parameter.getNormalisableRange();
    return juce::jlimit (static_cast<double> (range.start), static_cast<double> (range.end), *number);
}

float referencePitchFrom (const juce::var& stored)
{
    auto hz = stored.isVoid() ? defaultReferenceHz : static_cast<float> (static_cast<double> (stored));
    // Must precede the limiting, because NaN fails both comparisons and would pass through jlimit.
    if (! std::isfinite (hz))
        hz = defaultReferenceHz;
    return juce::jlimit (lowestReferenceHz, highestReferenceHz, hz);
}

double windowScaleFrom (const juce::var& stored)
{
    const auto scale = static_cast<double> (stored);
    // The thresholds lie midway between neighbouring scales: 0.7 snaps to 0.75, and exactly 0.625
    // to 0.5.
    if (scale > 0.875)
        return 1.0;
    if (scale > 0.625)
        return 0.75;
    return 0.5;
}

} // namespace SavedState
