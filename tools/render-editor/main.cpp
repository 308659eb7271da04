// Renders the editor over the real processor (embedded captures) to a PNG file, without a display.
//
//   render-editor OUT.png [--scale 1.0|0.75|0.5] [--amp 0..100] [--amp2] [--input DB] [--output DB]
//                 [--tuner HZ]
//
// --tuner opens the tuner panel and plays a sine of HZ into the processor until the tuner shows it.

#include "PluginEditor.h"
#include "PluginProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <cmath>
#include <iostream>
#include <memory>

namespace
{

// Each default holds when its flag is absent. A default-constructed output marks that no path was
// given, and tunerHz of 0 keeps the tuner closed.
struct Options
{
    juce::File output;
    double scale = 1.0;
    float amp = 50.0f;
    bool amplifier2 = false;
    float inputDb = 0.0f, outputDb = 0.0f;
    double tunerHz = 0.0;
};

bool parse (const juce::StringArray& args, Options& options)
{
    for (int i = 0; i < args.size(); ++i)
    {
        const auto& arg = args[i];
        // Steps i onto the value so the loop does not read it as an argument of its own. With
        // nothing left it yields an empty string, which converts to 0; a trailing --scale
        // therefore fails the final check.
        const auto next = [&] { return i + 1 < args.size() ? args[++i] : juce::String(); };
        if (arg == "--scale")
            options.scale = next().getDoubleValue();
        else if (arg == "--amp")
            options.amp = next().getFloatValue();
        else if (arg == "--amp2")
            options.amplifier2 = true;
        else if (arg == "--input")
            options.inputDb = next().getFloatValue();
        else if (arg == "--output")
            options.outputDb = next().getFloatValue();
        else if (arg == "--tuner")
            options.tunerHz = next().getDoubleValue();
        else if (arg.startsWith ("--") || options.output != juce::File())
            return false;
        else
            options.output = juce::File::getCurrentWorkingDirectory().getChildFile (arg);
    }
    // Exact comparison works because 1.0, 0.75 and 0.5 all have exact binary forms.
    return options.output != juce::File() && (options.scale == 1.0 || options.scale == 0.75 || options.scale == 0.5);
}

// Takes value in the parameter's own units and normalises it to the 0 to 1 range the host call
// expects. The id must exist, as the pointer is used untested.
void setParameter (EqAudioProcessor& processor, const char* id, float value)
{
    auto* parameter = processor.parameters.getParameter (id);
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
}

/** A plucked-string-like tone, loud enough to move both meters. */
void playTone (EqAudioProcessor& processor, double frequency, double seconds)
{
    constexpr double rate = 48000.0;
    constexpr int block = 256;
    juce::AudioBuffer<float> buffer (2, block);
    juce::MidiBuffer midi;
    double phase = 0.0;
    // Whole blocks only: 1.5 s is 72000 samples, so 282 blocks run, 72192 samples. The phase
    // carries across them, leaving no jump at a block edge.
    for (int done = 0; done < static_cast<int> (seconds * rate); done += block)
    {
        for (int i = 0; i < block; ++i)
        {
            const auto sample = static_cast<float> (0.3 * std::sin (phase) + 0.1 * std::sin (2.0 * phase));
            phase += juce::MathConstants<double>::twoPi * frequency / rate;
            buffer.setSample (0, i, sample);
            buffer.setSample (1, i, sample);
        }
        processor.processBlock (buffer, midi);
    }
}

int render (const Options& options)
{
    EqAudioProcessor processor;
    if (! processor.areResourcesReady())
        std::cerr << "warning: " << processor.getResourceError() << "\n";

    // Set before the editor is constructed, so it is in place when the constructor runs.
    processor.uiScale = options.scale;
    setParameter (processor, "amp", options.amp);
    setParameter (processor, "is amp 1", options.amplifier2 ? 0.0f : 1.0f);
    setParameter (processor, "input gain", options.inputDb);
    setParameter (processor, "output gain", options.outputDb);
    // Rate and block size must match the constants in playTone.
    processor.prepareToPlay (48000.0, 256);

    auto editor = std::make_unique<EqAudioProcessorEditor> (processor, processor.parameters);
    if (options.tunerHz > 0.0)
        editor->setTunerVisible (true);

    playTone (processor, options.tunerHz > 0.0 ? options.tunerHz : 110.0, 1.5);
    // No message loop runs here to fire the timer, so the update is made by hand, after the audio
    // and before the snapshot.
    editor->timerCallback();

    const auto image = editor->createComponentSnapshot (editor->getLocalBounds(), true, 1.0f);
    processor.editorBeingDeleted (editor.get());
    editor.reset();

    // FileOutputStream appends to an existing file, so an old image would stay in front of the new
    // one.
    options.output.deleteFile();
    juce::FileOutputStream stream (options.output);
    juce::PNGImageFormat png;
    if (! stream.openedOk() || ! png.writeImageToStream (image, stream))
    {
        std::cerr << "cannot write " << options.output.getFullPathName() << "\n";
        return 1;
    }
    return 0;
}

} // namespace

int main (int argc, char** argv)
{
    juce::StringArray args;
    for (int i = 1; i < argc; ++i)
        args.add (juce::String::fromUTF8 (argv[i]));

    Options options;
    if (! parse (args, options))
    {
        std::cerr << "usage: render-editor OUT.png [--scale 1.0|0.75|0.5] [--amp 0..100] [--amp2] [--input DB] [--output DB] [--tuner HZ]\n";
        return 2;
    }

    // Must outlive the JUCE GUI objects; render destroys its own before returning.
    juce::ScopedJuceInitialiser_GUI juce;
    return render (options);
}
