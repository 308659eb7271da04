#pragma once

// The entry point of the benchmarks over the plug-in's processor and editor.

#include "support/stand_in_resources.h"

#include <juce_events/juce_events.h>

#include <benchmark/benchmark.h>

namespace bench
{

/** Runs the benchmarks named on the command line with JUCE initialised throughout and the stand-ins'
    pass-through architecture registered. */
inline int runJuceBenchmarks (int argc, char** argv)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    standin::registerPassThroughArchitecture();
    benchmark::Initialize (&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

} // namespace bench
