/*
 * Pins down the format a processor saves and what it accepts when that data comes back. Tests
 * either save a real processor or build a blob from XML text, restore it into a processor, and
 * compare parameter values, state tree, tuner reference and window scale. Most restores start from
 * a processor with changed settings, so that a value left alone can be told from one set to its
 * default. The later tests feed in foreign, shortened and randomly damaged data.
 */
#include "support/processor_helpers.h"

#include <gtest/gtest.h>

#include <random>

namespace
{

using helpers::makeProcessor;
using helpers::setParameter;

juce::MemoryBlock savedState (EqAudioProcessor& processor)
{
    juce::MemoryBlock block;
    processor.getStateInformation (block);
    return block;
}

// copyXmlToBinary adds the same framing that a saved state has, so tests can write the XML by hand
// and still go through setStateInformation. The text must parse, because the result is
// dereferenced.
juce::MemoryBlock blobOf (const juce::String& xmlText)
{
    juce::MemoryBlock block;
    const auto xml = juce::parseXML (xmlText);
    jassert (xml != nullptr);
    juce::AudioProcessor::copyXmlToBinary (*xml, block);
    return block;
}

void restore (EqAudioProcessor& processor, const juce::MemoryBlock& block)
{
    processor.setStateInformation (block.getData(), static_cast<int> (block.getSize()));
}

// Reads the value in the parameter's own units, not the 0 to 1 value a host sees.
float raw (EqAudioProcessor& processor, const char* id)
{
    return processor.parameters.getRawParameterValue (id)->load();
}

// The order amp, input gain, output gain, is amp 1 matters: the expected vectors in the tests
// below are written in it.
std::vector<float> rawValues (EqAudioProcessor& processor)
{
    return { raw (processor, "amp"), raw (processor, "input gain"), raw (processor, "output gain"), raw (processor, "is amp 1") };
}

/** A processor moved away from every default, to see whether a restore changed anything. */
std::unique_ptr<EqAudioProcessor> nonDefaultProcessor()
{
    auto processor = makeProcessor();
    setParameter (*processor, "amp", 72.3f);
    setParameter (*processor, "input gain", -4.5f);
    setParameter (*processor, "output gain", 7.0f);
    setParameter (*processor, "is amp 1", 0.0f);
    // The reference pitch is set on the detector and not in the state tree, so stateXml alone
    // would not show a change to it; tests check it separately.
    processor->pitchDetector.setReferenceHz (444.0f);
    // The scale and the "size" property are held separately, so both are set here to keep them in
    // agreement.
    processor->uiScale = 1.0;
    processor->parameters.state.setProperty ("size", 1.0, nullptr);
    processor->parameters.state.setProperty ("muteInputInitialized", true, nullptr);
    return processor;
}

// copyState first brings the tree up to date with the current parameter values, so comparing two
// of these strings covers parameters as well as properties.
juce::String stateXml (EqAudioProcessor& processor)
{
    return processor.parameters.copyState().toXmlString();
}

// The default values 30, 3, -2 and 0 all differ from a new processor's 50, 0, 0 and 1, so a
// restore that fell back to defaults would be noticed. Attributes go into the root tag as written
// and may be empty.
juce::String paramsXml (const juce::String& root, const juce::String& attributes, const juce::String& amp = "30",
                        const juce::String& inputGain = "3", const juce::String& outputGain = "-2", const juce::String& isAmp1 = "0")
{
    return "<" + root + " " + attributes + ">"
         + "<PARAM id=\"amp\" value=\"" + amp + "\"/>"
         + "<PARAM id=\"input gain\" value=\"" + inputGain + "\"/>"
         + "<PARAM id=\"output gain\" value=\"" + outputGain + "\"/>"
         + "<PARAM id=\"is amp 1\" value=\"" + isAmp1 + "\"/>"
         + "</" + root + ">";
}

//==============================================================================
TEST (SavedState, BlobOfANewProcessor)
{
    auto processor = makeProcessor();
    const auto block = savedState (*processor);
    // Nine bytes are framing: a four-byte marker, a four-byte length and a closing zero. The XML
    // text lies between the length and that zero, so the length field must equal the block size
    // minus 9.
    ASSERT_GT (block.getSize(), 9u);
    const auto* bytes = static_cast<const unsigned char*> (block.getData());
    EXPECT_EQ (juce::String::fromUTF8 (reinterpret_cast<const char*> (bytes), 4), "VC2!");
    EXPECT_EQ (juce::ByteOrder::littleEndianInt (bytes + 4), block.getSize() - 9);
    EXPECT_EQ (bytes[block.getSize() - 1], 0);
    EXPECT_TRUE (juce::String::fromUTF8 (reinterpret_cast<const char*> (bytes) + 8).startsWith ("<?xml"));

    const auto xml = juce::AudioProcessor::getXmlFromBinary (block.getData(), static_cast<int> (block.getSize()));
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getTagName(), "TorvelQuilletState");
    EXPECT_EQ (xml->getStringAttribute ("presetName"), "Default");
    EXPECT_EQ (xml->getStringAttribute ("version"), "1.0.0");
    EXPECT_EQ (xml->getDoubleAttribute ("tunerReferenceHz"), 440.0);
    EXPECT_EQ (xml->getDoubleAttribute ("size"), 0.75);
    // One child for each of the four parameters; the loop below then finds them by id, so this
    // test does not depend on their order.
    ASSERT_EQ (xml->getNumChildElements(), 4);
    const std::pair<const char*, double> expected[] = { { "amp", 50.0 }, { "input gain", 0.0 }, { "output gain", 0.0 }, { "is amp 1", 1.0 } };
    for (const auto& [id, value] : expected)
    {
        const auto* child = xml->getChildByAttribute ("id", id);
        ASSERT_NE (child, nullptr) << id;
        EXPECT_EQ (child->getTagName(), "PARAM");
        EXPECT_EQ (child->getDoubleAttribute ("value"), value) << id;
    }
    // Saving writes the reference into the saved copy only.
    EXPECT_FALSE (processor->parameters.state.hasProperty ("tunerReferenceHz"));
}

TEST (SavedState, RoundTrip)
{
    auto source = nonDefaultProcessor();
    // nonDefaultProcessor does not set this property, so the round trip also covers one that is
    // added to the tree from outside.
    source->parameters.state.setProperty ("bufferSizeInitialized", true, nullptr);
    const auto block = savedState (*source);

    auto restored = makeProcessor();
    restore (*restored, block);
    EXPECT_TRUE (restored->stateRestored.load());
    EXPECT_EQ (rawValues (*restored), rawValues (*source));
    EXPECT_EQ (restored->pitchDetector.getReferenceHz(), 444.0f);
    EXPECT_EQ (restored->uiScale.load(), 1.0);
    // The restored parameters must also reach the engine: equal values have to select the same
    // capture as in the source.
    EXPECT_EQ (restored->getEngine().targetModelIndex.load(), source->getEngine().targetModelIndex.load());

    const auto state = restored->parameters.copyState();
    EXPECT_EQ (state.getProperty ("presetName"), "Default");
    EXPECT_TRUE (static_cast<bool> (state.getProperty ("muteInputInitialized")));
    EXPECT_TRUE (static_cast<bool> (state.getProperty ("bufferSizeInitialized")));

    // What it saves in turn restores to the same state.
    auto again = makeProcessor();
    // A second generation shows that restoring and saving settle at once, with no drift in values
    // or properties.
    restore (*again, savedState (*restored));
    EXPECT_EQ (stateXml (*again), stateXml (*restored));
}

TEST (SavedState, LegacyStateBecomesTheCurrentType)
{
    auto processor = makeProcessor();
    // The older root name comes with an attribute and a child element that the current state does
    // not keep. Both must disappear, while the preset name and the mute flag carry over and the
    // version is replaced.
    restore (*processor, blobOf (paramsXml ("MossanQuilletState", "presetName=\"Old\" dialView=\"2\" version=\"0.9\" muteInputInitialized=\"1\"")
                                     .replace ("</MossanQuilletState>", "<EXTRA a=\"1\"/></MossanQuilletState>")));

    const auto state = processor->parameters.state;
    EXPECT_EQ (state.getType().toString(), "TorvelQuilletState");
    EXPECT_FALSE (state.hasProperty ("dialView"));
    EXPECT_EQ (state.getProperty ("version"), "1.0.0");
    EXPECT_EQ (state.getProperty ("presetName"), "Old");
    // Attributes read from XML are strings, so the flag is compared as the text "1" and not as a
    // bool.
    EXPECT_EQ (state.getProperty ("muteInputInitialized").toString(), "1");
    // No size was stored, so the tree and the window scale both take 0.75.
    EXPECT_EQ (static_cast<double> (state.getProperty ("size")), 0.75);
    EXPECT_EQ (processor->uiScale.load(), 0.75);
    EXPECT_EQ (state.getNumChildren(), 4);
    EXPECT_EQ (rawValues (*processor), (std::vector<float> { 30.0f, 3.0f, -2.0f, 0.0f }));
    // An amp of 30 gives 0.3 x 18 = 5.4, which is position 5, and "is amp 1" at 0 chooses the
    // second half of the bank, which starts at 19: 19 + 5 = 24.
    EXPECT_EQ (processor->getEngine().targetModelIndex.load(), 24);
}

TEST (SavedState, RootTagLetterCaseIsIgnored)
{
    // The list mixes the current root name with the older one; whatever the spelling, the tree
    // ends up with the current type name.
    for (const auto* root : { "torvelquilletstate", "TORVELQUILLETSTATE", "mossanQuilletState" })
    {
        SCOPED_TRACE (root);
        auto processor = makeProcessor();
        restore (*processor, blobOf (paramsXml (root, "")));
        EXPECT_EQ (rawValues (*processor), (std::vector<float> { 30.0f, 3.0f, -2.0f, 0.0f }));
        EXPECT_EQ (processor->parameters.state.getType().toString(), "TorvelQuilletState");
    }
}

TEST (SavedState, MissingParametersTakeTheirDefaults)
{
    auto processor = nonDefaultProcessor();
    // Three kinds of gap in one state: "is amp 1" is absent, "input gain" has no value, and "amp"
    // sits in an element with another tag. The first two take their defaults 1 and 0, while amp is
    // found by its id alone and gives 20.
    restore (*processor, blobOf ("<TorvelQuilletState><PARAM id=\"output gain\" value=\"5\"/><PARAM id=\"input gain\"/>"
                                 "<OTHER id=\"amp\" value=\"20\"/></TorvelQuilletState>"));
    EXPECT_EQ (rawValues (*processor), (std::vector<float> { 20.0f, 0.0f, 5.0f, 1.0f }));
    const auto state = processor->parameters.state;
    ASSERT_EQ (state.getNumChildren(), 4);
    // The children were stored in a different order and one had another tag; the restored tree
    // must list all four as PARAM in this fixed order.
    const char* order[] = { "amp", "input gain", "output gain", "is amp 1" };
    for (int i = 0; i < 4; ++i)
    {
        EXPECT_EQ (state.getChild (i).getType().toString(), "PARAM");
        EXPECT_EQ (state.getChild (i).getProperty ("id").toString(), order[i]);
    }
}

//==============================================================================
struct ValueCase
{
    const char* id;
    const char* stored;
    float expectedRaw;
};

// Text that is not wholly a finite number gives the default, so "12abc" is 50 and not 12, and
// "1e999", which overflows to infinity, is 50 too. A finite number outside the range is limited
// instead: "1e9" gives 100 and "-5" gives 0. Surrounding spaces are ignored, "50.04" is rounded to
// 50, and the switch turns 0.2 into 0.
TEST (SavedState, StoredParameterValuesThatAreNotFiniteNumbersTakeTheDefault)
{
    const ValueCase cases[] = {
        { "amp", "nan", 50.0f },        { "amp", "inf", 50.0f },       { "amp", "-inf", 50.0f },
        { "amp", "NaN", 50.0f },        { "amp", "abc", 50.0f },       { "amp", "", 50.0f },
        { "amp", "12abc", 50.0f },      { "amp", "1e999", 50.0f },     { "amp", "1e9", 100.0f },
        { "amp", "-5", 0.0f },          { "amp", " 30 ", 30.0f },      { "amp", "50.04", 50.0f },
        { "input gain", "nan", 0.0f },  { "input gain", "99", 12.0f }, { "output gain", "-inf", 0.0f },
        { "output gain", "-40", -20.0f }, { "is amp 1", "nan", 1.0f }, { "is amp 1", "0.2", 0.0f },
        { "is amp 1", "7", 1.0f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.id) + " = '" + c.stored + "'");
        // The parameter under test starts away from its default, so a restore that merely skipped
        // the bad value would leave 72.3 for amp and fail.
        auto processor = nonDefaultProcessor();
        restore (*processor, blobOf ("<TorvelQuilletState><PARAM id=\"" + juce::String (c.id) + "\" value=\"" + c.stored + "\"/></TorvelQuilletState>"));
        EXPECT_FLOAT_EQ (raw (*processor, c.id), c.expectedRaw);

        // What is saved next is a finite number within the range.
        const auto child = processor->parameters.copyState().getChildWithProperty ("id", juce::String (c.id));
        // Reading the value back through its text checks what a later save would contain, not just
        // what the parameter holds in memory.
        const auto saved = child.getProperty ("value").toString().getDoubleValue();
        EXPECT_TRUE (std::isfinite (saved));
        EXPECT_FLOAT_EQ (static_cast<float> (saved), c.expectedRaw);
    }
}

// The reference is limited to 432 to 448 Hz, so 500 becomes 448 and 420 becomes 432. A missing,
// NaN or infinite value gives 440, but "abc" ends at the lower limit, as a stored 0 would.
TEST (SavedState, ReferencePitchIsLimited)
{
    const std::pair<const char*, float> cases[] = {
        { "tunerReferenceHz=\"500\"", 448.0f }, { "tunerReferenceHz=\"420\"", 432.0f }, { "", 440.0f },
        { "tunerReferenceHz=\"436.5\"", 436.5f }, { "tunerReferenceHz=\"nan\"", 440.0f }, { "tunerReferenceHz=\"inf\"", 440.0f },
        { "tunerReferenceHz=\"abc\"", 432.0f },
    };
    for (const auto& [attributes, expected] : cases)
    {
        SCOPED_TRACE (attributes);
        auto processor = nonDefaultProcessor();
        restore (*processor, blobOf (paramsXml ("TorvelQuilletState", attributes)));
        EXPECT_EQ (processor->pitchDetector.getReferenceHz(), expected);
        // The tree must hold the limited value as well, so that it agrees with the detector and
        // not with the text that came in.
        EXPECT_EQ (static_cast<double> (processor->parameters.state.getProperty ("tunerReferenceHz")), static_cast<double> (expected));
    }
}

// The scale goes to the nearest of 0.5, 0.75 and 1.0: 0.9 is 0.1 from 1.0 and 0.15 from 0.75, so
// it becomes 1.0. The tree keeps the 0.9 that was stored, and a missing size gives 0.75 for both.
TEST (SavedState, WindowScaleSnapsAndKeepsTheStoredSize)
{
    const struct { const char* attributes; double scale; double storedSize; } cases[] = {
        { "size=\"0.8\"", 0.75, 0.8 }, { "size=\"0.9\"", 1.0, 0.9 }, { "size=\"0.6\"", 0.5, 0.6 },
        { "size=\"1.0\"", 1.0, 1.0 },  { "size=\"0.5\"", 0.5, 0.5 }, { "size=\"0.75\"", 0.75, 0.75 },
        { "", 0.75, 0.75 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.attributes);
        auto processor = nonDefaultProcessor();
        restore (*processor, blobOf (paramsXml ("TorvelQuilletState", c.attributes)));
        EXPECT_EQ (processor->uiScale.load(), c.scale);
        EXPECT_EQ (static_cast<double> (processor->parameters.state.getProperty ("size")), c.storedSize);
    }
}

//==============================================================================
juce::MemoryBlock rawBlob (const std::vector<std::uint8_t>& header, const std::string& text = {})
{
    juce::MemoryBlock block (header.data(), header.size());
    block.append (text.data(), text.size());
    return block;
}

TEST (SavedState, DataThatIsNotOurStateChangesNothing)
{
    const auto valid = blobOf (paramsXml ("TorvelQuilletState", ""));
    // A copy that differs from an acceptable blob in its first byte only, so the marker is the one
    // reason left to refuse it.
    auto wrongMagic = valid;
    static_cast<char*> (wrongMagic.getData())[0] = 'X';

    const std::vector<std::uint8_t> magic { 'V', 'C', '2', '!' };
    // Writes the length with the lowest byte first, as the saved format does. 0x80000000 becomes
    // 0, 0, 0, 0x80, which is negative when read as a signed 32-bit number.
    const auto withLength = [&] (std::uint32_t length)
    {
        auto header = magic;
        for (int i = 0; i < 4; ++i)
            header.push_back (static_cast<std::uint8_t> (length >> (8 * i)));
        return header;
    };

    const std::pair<const char*, juce::MemoryBlock> cases[] = {
        { "empty", juce::MemoryBlock() },
        { "four zero bytes", rawBlob ({ 0, 0, 0, 0 }) },
        { "bare header", rawBlob (withLength (0)) },
        { "header with a length but no text", rawBlob (withLength (100)) },
        { "wrong magic", wrongMagic },
        { "negative length", rawBlob (withLength (0x80000000u), "<TorvelQuilletState/>") },
        { "zero length", rawBlob (withLength (0), "<TorvelQuilletState/>") },
        { "bad XML", rawBlob (withLength (30), "<TorvelQuilletState <PARAM ") },
        { "not XML at all", rawBlob (withLength (12), "\xff\xfe\x00garbage!!") },
        { "foreign root", blobOf (paramsXml ("SomeOtherPluginState", "")) },
        { "text element only", rawBlob (withLength (5), "hello") },
    };

    for (const auto& [name, block] : cases)
    {
        SCOPED_TRACE (name);
        auto processor = nonDefaultProcessor();
        const auto before = stateXml (*processor);
        const auto valuesBefore = rawValues (*processor);
        restore (*processor, block);
        // The flag is set even though the data was refused, so it tells that a restore was
        // attempted and not that it succeeded.
        EXPECT_TRUE (processor->stateRestored.load());
        EXPECT_EQ (stateXml (*processor), before);
        EXPECT_EQ (rawValues (*processor), valuesBefore);
        // The scale and the reference pitch live outside the state tree, so the XML comparison
        // above cannot cover them.
        EXPECT_EQ (processor->uiScale.load(), 1.0);
        EXPECT_EQ (processor->pitchDetector.getReferenceHz(), 444.0f);
    }

    auto processor = nonDefaultProcessor();
    const auto before = stateXml (*processor);
    // A null pointer with a nonzero size must be turned away before the size is believed.
    processor->setStateInformation (nullptr, 64);
    EXPECT_EQ (stateXml (*processor), before);
}

// getValue gives the normalized value, so one range of 0 to 1 fits all parameters whatever their
// units.
void expectParametersInRange (EqAudioProcessor& processor)
{
    for (auto* parameter : processor.getParameters())
    {
        const auto value = parameter->getValue();
        EXPECT_TRUE (std::isfinite (value) && value >= 0.0f && value <= 1.0f);
    }
}

TEST (SavedState, EveryPrefixOfAValidBlobIsSafe)
{
    auto source = makeProcessor();
    setParameter (*source, "amp", 12.3f);
    const auto block = savedState (*source);
    // The expected result comes from restoring the whole blob into the same kind of processor that
    // each trial starts with, so starting point and path are the same.
    auto reference = nonDefaultProcessor();
    restore (*reference, block);
    const auto restoredState = stateXml (*reference);
    const auto before = stateXml (*nonDefaultProcessor());

    // Cut anywhere inside its text, a blob is refused; only the final zero byte may be missing.
    for (size_t length = 0; length <= block.getSize(); ++length)
    {
        SCOPED_TRACE (length);
        auto processor = nonDefaultProcessor();
        processor->setStateInformation (block.getData(), static_cast<int> (length));
        expectParametersInRange (*processor);
        // For a block of 300 bytes, lengths 0 to 298 must leave the state as it was, while 299,
        // which lacks just the closing zero, and 300 must restore it.
        EXPECT_EQ (stateXml (*processor), length + 1 < block.getSize() ? before : restoredState);
        EXPECT_TRUE (processor->stateRestored.load());
    }
}

// Damage may hit the framing, the markup or a value, so a blob may be refused or accepted. The
// test therefore asks only for results within range: a refused blob leaves 444 Hz and scale 1.0,
// which also pass.
TEST (SavedState, DamagedBlobsAreSafe)
{
    auto source = makeProcessor();
    const auto block = savedState (*source);
    // One generator with a fixed seed serves all trials, so the damage in a trial depends on the
    // draws before it. Changing the number of flips changes the later trials too.
    std::mt19937 generator (11);
    for (int trial = 0; trial < 300; ++trial)
    {
        SCOPED_TRACE (trial);
        auto damaged = block;
        auto* bytes = static_cast<std::uint8_t*> (damaged.getData());
        // One to four bytes are overwritten, in turn: trial 0 changes one, trial 3 four and trial
        // 4 one again. Positions may repeat, so this is an upper limit.
        const auto flips = 1 + trial % 4;
        for (int i = 0; i < flips; ++i)
            bytes[generator() % damaged.getSize()] = static_cast<std::uint8_t> (generator());

        auto processor = nonDefaultProcessor();
        restore (*processor, damaged);
        expectParametersInRange (*processor);
        const auto reference = processor->pitchDetector.getReferenceHz();
        EXPECT_TRUE (reference >= 432.0f && reference <= 448.0f);
        const auto scale = processor->uiScale.load();
        EXPECT_TRUE (scale == 0.5 || scale == 0.75 || scale == 1.0);
    }
}

} // namespace
