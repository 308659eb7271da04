#pragma once

#include <juce_core/juce_core.h>

#include <functional>

/** The bytes of one read-only resource compiled into the program. */
struct ResourceBytes
{
    const void* data = nullptr;
    int size = 0;
};

/** Finds a resource by its identifier; null data and size 0 when there is none. */
using ResourceLookup = std::function<ResourceBytes (const char* identifier)>;

/** The lookup over the resources compiled into this program. */
ResourceBytes findEmbeddedResource (const char* identifier);

/** The identifier of the capture of one amplifier (1 or 2) at one AMP setting (1.0 to 10.0): "Amp15_5_json". */
juce::String captureIdentifier (int amplifier, double setting);
