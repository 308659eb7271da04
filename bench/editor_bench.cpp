// The editor off-screen, with the software renderer: a full repaint at each window scale, one
// timer tick with a changed meter level and tuner reading, and the editor's construction.
#include "PluginEditor.h"
#include "PluginProcessor.h"
#include "support/processor_helpers.h"
#include "juce_bench_main.h"

#include <benchmark/benchmark.h>

#include <cmath>

namespace
{

/** A processor over the pass-through stand-ins, prepared at 48 kHz: cheap blocks to move the
    meters and the tuner between ticks. */
std::unique_ptr<EqAudioProcessor> makePreparedProcessor (double scale)
{
    auto processor = helpers::makeProcessor();
    processor->uiScale = scale;
    processor->prepareToPlay (48000.0, 2560);
    return processor;
}

struct OpenEditor
{
    explicit OpenEditor (double scale)
        : processor (makePreparedProcessor (scale)), editor (std::make_unique<EqAudioProcessorEditor> (*processor, processor->parameters))
    {
    }
    ~OpenEditor() { processor->editorBeingDeleted (editor.get()); }

    std::unique_ptr<EqAudioProcessor> processor;
    std::unique_ptr<EqAudioProcessorEditor> editor;
};

void BM_FullRepaint (benchmark::State& state)
{
    const auto scale = static_cast<double> (state.range (0)) / 100.0;
    OpenEditor open (scale);
    auto& editor = *open.editor;
    juce::Image image (juce::Image::ARGB, editor.getWidth(), editor.getHeight(), true, juce::SoftwareImageType());

    for (auto _ : state)
    {
        juce::Graphics g (image);
        editor.paintEntireComponent (g, true);
        benchmark::DoNotOptimize (image.getPixelAt (0, 0));
    }
    state.SetLabel (juce::String (editor.getWidth()).toStdString() + " px");
}

std::string partName (juce::Component& part)
{
    if (auto* knob = dynamic_cast<CustomRotarySlider*> (&part))
        return "knob \"" + knob->parameterId.toStdString() + "\"";
    if (auto* label = dynamic_cast<juce::Label*> (&part))
        return "label \"" + label->getText().toStdString() + "\"";
    return "amplifier switch";
}

/** The parts of a full repaint at scale 1.0: the editor's own artwork (background, knob bases and
    their glow) and each control. */
void BM_RepaintPart (benchmark::State& state)
{
    OpenEditor open (1.0);
    auto& editor = *open.editor;
    std::vector<juce::Component*> parts;
    for (auto* child : editor.getChildren())
        if (auto* central = dynamic_cast<CentralComponents*> (child))
            for (auto* control : central->getChildren())
                parts.push_back (control);
    const auto index = static_cast<size_t> (state.range (0));

    juce::Image image (juce::Image::ARGB, editor.getWidth(), editor.getHeight(), true, juce::SoftwareImageType());
    for (auto _ : state)
    {
        juce::Graphics g (image);
        if (index == 0)
            editor.paint (g);
        else
            parts.at (index - 1)->paintEntireComponent (g, true);
        benchmark::DoNotOptimize (image.getPixelAt (0, 0));
    }
    state.SetLabel (index == 0 ? "editor artwork" : partName (*parts.at (index - 1)));
}

/** Between ticks (untimed) one block of a sine whose pitch and loudness change, so that every tick
    sees a new meter level and a new tuner reading. */
void BM_TimerTick (benchmark::State& state)
{
    OpenEditor open (1.0);
    auto& processor = *open.processor;
    open.editor->setTunerVisible (true);
    juce::AudioBuffer<float> buffer (2, 2560);
    juce::MidiBuffer midi;
    int round = 0;

    for (auto _ : state)
    {
        state.PauseTiming();
        const auto frequency = 110.0 + (round % 7);
        const auto amplitude = 0.2f + 0.1f * static_cast<float> (round % 5);
        for (int i = 0; i < buffer.getNumSamples(); ++i)
        {
            const auto sample = amplitude * static_cast<float> (std::sin (juce::MathConstants<double>::twoPi * frequency * i / 48000.0));
            buffer.setSample (0, i, sample);
            buffer.setSample (1, i, sample);
        }
        processor.processBlock (buffer, midi);
        ++round;
        state.ResumeTiming();

        open.editor->timerCallback();
    }
}

/** What a tick then has repainted: the tuner panel (while open) and the two meters. */
void BM_TickRepaints (benchmark::State& state)
{
    OpenEditor open (1.0);
    open.editor->setTunerVisible (true);
    juce::Component* tuner = nullptr;
    std::vector<juce::Component*> meters;
    for (auto* child : open.editor->getChildren())
    {
        if (child->getName() == "TunerPanel")
            tuner = child;
        else if (dynamic_cast<Gui::HorizontalMeter*> (child) != nullptr && dynamic_cast<Gui::clipIndicator*> (child) == nullptr)
            meters.push_back (child);
    }

    juce::Image image (juce::Image::ARGB, open.editor->getWidth(), open.editor->getHeight(), true, juce::SoftwareImageType());
    for (auto _ : state)
    {
        juce::Graphics g (image);
        tuner->paintEntireComponent (g, true);
        for (auto* meter : meters)
            meter->paintEntireComponent (g, true);
        benchmark::DoNotOptimize (image.getPixelAt (0, 0));
    }
}

void BM_Construction (benchmark::State& state)
{
    auto processor = makePreparedProcessor (1.0);
    for (auto _ : state)
    {
        auto editor = std::make_unique<EqAudioProcessorEditor> (*processor, processor->parameters);
        benchmark::DoNotOptimize (editor.get());
        processor->editorBeingDeleted (editor.get());
    }
}

} // namespace

BENCHMARK (BM_FullRepaint)->Arg (100)->Arg (75)->Arg (50)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_RepaintPart)->DenseRange (0, 8)->Unit (benchmark::kMillisecond);
// Fixed iterations: the untimed block between ticks costs far more than the tick.
BENCHMARK (BM_TimerTick)->Iterations (3000)->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_TickRepaints)->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_Construction)->Unit (benchmark::kMillisecond);

int main (int argc, char** argv)
{
    return bench::runJuceBenchmarks (argc, argv);
}
