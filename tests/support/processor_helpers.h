#pragma once

#include "support/stand_in_resources.h"

#include <memory>
#include <vector>

namespace helpers
{

/** A processor over stand-in resources (pass-through captures and unit-impulse cabinets unless told). */
std::unique_ptr<EqAudioProcessor> makeProcessor (standin::ResourceMap resources = standin::passThroughResources(),
                                                 bool fadeInOnPrepare = false);

/** Sets a parameter from its value in its own units, as a host would. */
void setParameter (EqAudioProcessor& processor, const char* id, float value);

/** Sets the main buses to the given channel counts. */
void setLayout (EqAudioProcessor& processor, int numInputs, int numOutputs);

/** Runs the signal through the processor in blocks (the same signal on every input channel);
    returns the output channels. */
std::vector<std::vector<float>> run (EqAudioProcessor& processor, const std::vector<float>& input, int blockSize);

/** Channel 0 of run(). */
std::vector<float> runMono (EqAudioProcessor& processor, const std::vector<float>& input, int blockSize);

/** A sine of the given amplitude. */
std::vector<float> sine (double frequency, double sampleRate, int numSamples, float amplitude = 1.0f);

/** Plucked, decaying harmonic notes with a little noise, like a guitar's direct signal. */
std::vector<float> guitarLike (double sampleRate, int numSamples);

/** The largest absolute difference of two equally long signals. */
float maxDifference (const std::vector<float>& a, const std::vector<float>& b);

/** The largest absolute sample. */
float peak (const std::vector<float>& signal);

} // namespace helpers
