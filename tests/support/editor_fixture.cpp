/*
 * Holds a processor with an editor that can be closed and reopened, and finds, renders and
 * compares the components of that editor for tests.
 */
#include "support/editor_fixture.h"

#include "support/processor_helpers.h"

#include <cstdlib>

namespace editortest
{

EditorFixture::EditorFixture (double scale) : processor (helpers::makeProcessor())
{
    // Set before the editor is built, so that the scale is already there for its constructor.
    processor->uiScale = scale;
    reopenEditor();
}

// Closing by hand tells the processor, which the members' own destruction would not do.
EditorFixture::~EditorFixture() { closeEditor(); }

void EditorFixture::closeEditor()
{
    if (editor != nullptr)
        processor->editorBeingDeleted (editor.get());
    editor.reset();
}

void EditorFixture::reopenEditor()
{
    // The old editor goes first; otherwise make_unique would build the second one while the first
    // still existed.
    closeEditor();
    editor = std::make_unique<EqAudioProcessorEditor> (*processor, processor->parameters);
}

// Searches depth first: a child is compared before its own children, and the first match wins. The
// parent's own name is not compared.
juce::Component* findNamed (juce::Component& parent, const juce::String& name)
{
    for (auto* child : parent.getChildren())
    {
        if (child->getName() == name)
            return child;
        if (auto* below = findNamed (*child, name))
            return below;
    }
    return nullptr;
}

juce::Image snapshot (juce::Component& component) { return component.createComponentSnapshot (component.getLocalBounds(), true, 1.0f); }

bool near (juce::Colour a, juce::Colour b, int tolerance)
{
    return std::abs (a.getRed() - b.getRed()) <= tolerance && std::abs (a.getGreen() - b.getGreen()) <= tolerance
        && std::abs (a.getBlue() - b.getBlue()) <= tolerance && std::abs (a.getAlpha() - b.getAlpha()) <= tolerance;
}

std::vector<Gui::HorizontalMeter*> meters (EqAudioProcessorEditor& editor)
{
    std::vector<Gui::HorizontalMeter*> found;
    // A clipIndicator that also passes as a HorizontalMeter is left to lamps().
    for (auto* meter : childrenOfType<Gui::HorizontalMeter> (editor))
        if (dynamic_cast<Gui::clipIndicator*> (meter) == nullptr)
            found.push_back (meter);
    return found;
}

std::vector<Gui::clipIndicator*> lamps (EqAudioProcessorEditor& editor) { return childrenOfType<Gui::clipIndicator> (editor); }

} // namespace editortest
