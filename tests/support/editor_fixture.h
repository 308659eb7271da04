#pragma once

#include "PluginEditor.h"
#include "PluginProcessor.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <vector>

namespace editortest
{

/** A processor over stand-in resources with its editor, deleted as the wrappers delete it. */
struct EditorFixture
{
    /** The processor at the given window scale, then its editor. */
    explicit EditorFixture (double scale = 1.0);
    ~EditorFixture();

    /** Deletes the editor as a wrapper would (the processor is told first). */
    void closeEditor();
    /** Replaces the editor with a new one. */
    void reopenEditor();

    std::unique_ptr<EqAudioProcessor> processor;
    std::unique_ptr<EqAudioProcessorEditor> editor;
};

/** The direct children of a component that are of type T, in z-order (back to front). */
template <typename T>
std::vector<T*> childrenOfType (juce::Component& parent)
{
    std::vector<T*> found;
    for (auto* child : parent.getChildren())
        if (auto* typed = dynamic_cast<T*> (child))
            found.push_back (typed);
    return found;
}

/** The only child of type T; fails the calling test when there is none or more than one. */
template <typename T>
T& onlyChildOfType (juce::Component& parent)
{
    auto found = childrenOfType<T> (parent);
    if (found.size() != 1)
        throw std::runtime_error ("expected exactly one child of the asked type");
    return *found.front();
}

/** The child of the given component name (anywhere below), or null. */
juce::Component* findNamed (juce::Component& parent, const juce::String& name);

/** A component rendered as its own image, as on screen, without a display. */
juce::Image snapshot (juce::Component& component);

/** Whether two colours are within the given distance on every channel. */
bool near (juce::Colour a, juce::Colour b, int tolerance = 8);

/** The editor's input and output meters, in that order. */
std::vector<Gui::HorizontalMeter*> meters (EqAudioProcessorEditor& editor);
/** The editor's input and output clip lamps, in that order. */
std::vector<Gui::clipIndicator*> lamps (EqAudioProcessorEditor& editor);

} // namespace editortest
