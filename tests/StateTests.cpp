// Saved state: the blob format byte by byte, round trips, and what a corrupt blob does.
#include "StateBlob.h"
#include "TorvaFuzzProcessor.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <optional>

namespace
{
// Saved states begin with this declaration, then one space and the root, all on one line.
constexpr const char* xmlHeader = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
// The six parameter ids that values() reads and that every saved document must name.
const char* const allIds[] { "gain", "bass", "treble", "level", "diodes", "on" };

juce::MemoryBlock save (TorvaFuzzProcessor& processor)
{
    juce::MemoryBlock block;
    processor.getStateInformation (block);
    return block;
}

// The XML text between the 8-byte head (magic and length field) and the trailing zero byte, hence
// size - 9; the blob must hold at least 9 bytes.
std::string xmlText (const juce::MemoryBlock& blob)
{
    return std::string (static_cast<const char*> (blob.getData()) + 8, blob.getSize() - 9);
}

using TorvaFuzzTest::makeBlob;

// The plain, unnormalised value the processor reads.
float raw (TorvaFuzzProcessor& p, const char* id) { return p.parameters.getRawParameterValue (id)->load(); }

// Takes a plain value and converts it to the 0..1 form setValueNotifyingHost expects, so level
// 0.33 comes back as 0.33 from raw().
void setRaw (TorvaFuzzProcessor& p, const char* id, float value)
{
    auto* param = p.parameters.getParameter (id);
    param->setValueNotifyingHost (param->convertTo0to1 (value));
}

// Every value differs from the defaults checked in the first test (gain 0.5, level 0.7, on 1 and
// so on), so a restore that fell back to defaults is told apart from one that changed nothing.
void setNonDefaults (TorvaFuzzProcessor& p)
{
    setRaw (p, "gain", 0.91f);
    setRaw (p, "bass", 0.12f);
    setRaw (p, "treble", 0.77f);
    setRaw (p, "level", 0.33f);
    setRaw (p, "diodes", 1.0f);
    setRaw (p, "on", 0.0f);
}

std::map<std::string, float> values (TorvaFuzzProcessor& p)
{
    std::map<std::string, float> result;
    for (auto* id : allIds)
        result[id] = raw (p, id);
    return result;
}
} // namespace

TEST (State, BlobHoldsOneLineOfXmlInTheBinaryWrapper)
{
    TorvaFuzzProcessor processor;
    const auto blob = save (processor);
    const auto* bytes = static_cast<const uint8_t*> (blob.getData());

    ASSERT_GT (blob.getSize(), 9u);
    // The four bytes are makeBlob's default magic written least significant byte first, as
    // MemoryOutputStream::writeInt writes it.
    EXPECT_EQ (bytes[0], 0x56);
    EXPECT_EQ (bytes[1], 0x43);
    EXPECT_EQ (bytes[2], 0x32);
    EXPECT_EQ (bytes[3], 0x21);
    uint32_t length = 0;
    std::memcpy (&length, bytes + 4, 4);
    // The length field is stored little-endian and counts only the text, not the 8-byte head or
    // the trailing zero.
    EXPECT_EQ (juce::ByteOrder::swapIfBigEndian (length), blob.getSize() - 9);
    EXPECT_EQ (bytes[blob.getSize() - 1], 0);

    const auto text = xmlText (blob);
    EXPECT_EQ (text.find ('\n'), std::string::npos);
    EXPECT_EQ (text.find ('\0'), std::string::npos);
    // rfind at position 0 is a starts-with test: the header, one space, then the PARAMS root.
    ASSERT_EQ (text.rfind (std::string (xmlHeader) + " <PARAMS>", 0), 0u) << text;
    EXPECT_EQ (text.substr (text.size() - 9), "</PARAMS>");

    const auto xml = juce::parseXML (juce::String (text));
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getNumAttributes(), 0);
    // Children come in alphabetical id order with default values; level is compared as the float
    // 0.7 widened to double, since that is what the parameter holds.
    const std::pair<const char*, double> expected[] {
        { "bass", 0.5 }, { "diodes", 0.0 }, { "gain", 0.5 }, { "level", (double) 0.7f }, { "on", 1.0 }, { "treble", 0.5 }
    };
    ASSERT_EQ (xml->getNumChildElements(), 6);
    for (int i = 0; i < 6; ++i)
    {
        const auto* child = xml->getChildElement (i);
        EXPECT_EQ (child->getTagName(), "PARAM");
        ASSERT_EQ (child->getNumAttributes(), 2);
        EXPECT_EQ (child->getAttributeName (0), "id");
        EXPECT_EQ (child->getAttributeName (1), "value");
        EXPECT_EQ (child->getStringAttribute ("id"), expected[i].first);
        EXPECT_DOUBLE_EQ (child->getDoubleAttribute ("value"), expected[i].second) << expected[i].first;
        EXPECT_EQ (child->getNumChildElements(), 0);
    }
}

TEST (State, SavingReplacesWhatTheBlockHeld)
{
    TorvaFuzzProcessor processor;
    const auto fresh = save (processor);

    // A 4096-byte block filled with 0xee must come out identical to a fresh save, so saving
    // replaces contents and size rather than appending or leaving stale bytes.
    juce::MemoryBlock block (4096, true);
    block.fillWith (0xee);
    processor.getStateInformation (block);
    EXPECT_EQ (block, fresh);
}

TEST (State, RoundTripRestoresAllSixValues)
{
    TorvaFuzzProcessor source;
    setNonDefaults (source);
    const auto blob = save (source);
    const auto saved = values (source);

    TorvaFuzzProcessor restored;
    restored.setStateInformation (blob.getData(), (int) blob.getSize());
    EXPECT_EQ (values (restored), saved);
    // Saving the restored instance must give the same bytes, so loading and saving again changes
    // nothing.
    EXPECT_EQ (save (restored), blob);

    // And back onto an instance whose values have moved since.
    setRaw (source, "gain", 0.1f);
    setRaw (source, "on", 1.0f);
    source.setStateInformation (blob.getData(), (int) blob.getSize());
    EXPECT_EQ (values (source), saved);
}

TEST (State, CorruptBlobsChangeNothing)
{
    TorvaFuzzProcessor reference;
    const auto good = save (reference);
    const std::string goodText = xmlText (good);

    struct Case
    {
        const char* name;
        juce::MemoryBlock blob;
    };
    // Each blob is applied to an instance with non-default values: the head alone, the default
    // magic plus one, zero and negative length fields, text starting with a zero byte, half a good
    // blob; values and the next save must stay exactly as before.
    std::vector<Case> cases {
        { "empty", {} },
        { "eight bytes", juce::MemoryBlock (good.getData(), 8) },
        { "wrong magic", makeBlob (goodText, {}, 0x21324357) },
        { "zero length field", makeBlob (goodText, 0) },
        { "negative length field", makeBlob (goodText, -5) },
        { "unclosed root", makeBlob ("<PARAMS><PARAM id=\"gain\" value=\"0.1\"/>") },
        { "unterminated attribute", makeBlob ("<PARAMS a=\"1></PARAMS>") },
        { "not xml at all", makeBlob ("this is not a state") },
        { "text starting with zero", makeBlob (std::string ("\0<PARAMS/>", 10)) },
        { "truncated document", juce::MemoryBlock (good.getData(), good.getSize() / 2) },
        { "random bytes", {} },
    };
    juce::Random random (1234);
    // The random case starts empty and is filled here with 300 bytes from a fixed seed, so it is
    // the same on every run.
    cases.back().blob.setSize (300);
    for (size_t i = 0; i < 300; ++i)
        cases.back().blob[i] = (char) random.nextInt (256);

    for (const auto& c : cases)
    {
        TorvaFuzzProcessor processor;
        setNonDefaults (processor);
        const auto before = save (processor);
        const auto beforeValues = values (processor);

        processor.setStateInformation (c.blob.getData(), (int) c.blob.getSize());

        EXPECT_EQ (values (processor), beforeValues) << c.name;
        EXPECT_EQ (save (processor), before) << c.name;
    }

    TorvaFuzzProcessor processor;
    const auto before = save (processor);
    // A null pointer with a nonzero size must be ignored too.
    processor.setStateInformation (nullptr, 100);
    EXPECT_EQ (save (processor), before);
}

TEST (State, AcceptedOddBlobs)
{
    const std::string header = std::string (xmlHeader) + " ";

    {
        SCOPED_TRACE ("length field larger than the data");
        TorvaFuzzProcessor processor;
        // A length field of 100000, far beyond the data, is still accepted; the text is read
        // anyway and gain becomes 0.25.
        const auto blob = makeBlob (header + "<PARAMS><PARAM id=\"gain\" value=\"0.25\"/></PARAMS>", 100000);
        processor.setStateInformation (blob.getData(), (int) blob.getSize());
        EXPECT_FLOAT_EQ (raw (processor, "gain"), 0.25f);
    }
    {
        SCOPED_TRACE ("other root name");
        TorvaFuzzProcessor processor;
        const auto blob = makeBlob (header + "<OTHER><PARAM id=\"bass\" value=\"0.8\"/></OTHER>");
        processor.setStateInformation (blob.getData(), (int) blob.getSize());
        EXPECT_FLOAT_EQ (raw (processor, "bass"), 0.8f);
        // The unusual root name is kept and written back on the next save.
        EXPECT_EQ (xmlText (save (processor)).rfind (header + "<OTHER>", 0), 0u);
    }
    {
        SCOPED_TRACE ("partial document, unknown ids and a missing value");
        TorvaFuzzProcessor processor;
        setNonDefaults (processor);
        // gain is set, fuzzy is unknown and level has no value; bass, treble, diodes and on are
        // absent and keep their non-default values.
        const auto blob = makeBlob (header + "<PARAMS><PARAM id=\"gain\" value=\"0.42\"/><PARAM id=\"fuzzy\" value=\"7\"/>"
                                              "<PARAM id=\"level\"/></PARAMS>");
        processor.setStateInformation (blob.getData(), (int) blob.getSize());

        EXPECT_FLOAT_EQ (raw (processor, "gain"), 0.42f);
        EXPECT_FLOAT_EQ (raw (processor, "level"), 0.7f); // no value: default
        EXPECT_FLOAT_EQ (raw (processor, "bass"), 0.12f);
        EXPECT_FLOAT_EQ (raw (processor, "treble"), 0.77f);
        EXPECT_EQ (raw (processor, "diodes"), 1.0f);
        EXPECT_EQ (raw (processor, "on"), 0.0f);

        const auto xml = juce::parseXML (juce::String (xmlText (save (processor))));
        ASSERT_NE (xml, nullptr);
        EXPECT_EQ (xml->getChildElement (0)->getStringAttribute ("id"), "gain");
        // The unknown child stays in the saved document with its value, so ids counts the six
        // known plus fuzzy: 7.
        EXPECT_EQ (xml->getChildElement (1)->getStringAttribute ("id"), "fuzzy");
        EXPECT_EQ (xml->getChildElement (1)->getStringAttribute ("value"), "7");
        juce::StringArray ids;
        for (auto* child : xml->getChildIterator())
            ids.add (child->getStringAttribute ("id"));
        for (auto* id : allIds)
            EXPECT_TRUE (ids.contains (id)) << id;
        EXPECT_EQ (ids.size(), 7);
    }
}

TEST (State, NonFiniteValuesInABlobKeepTheCurrentValue)
{
    const std::string header = std::string (xmlHeader) + " ";
    // Both spellings of NaN, infinities and literals that overflow a double; bass in the same blob
    // is still applied, so one bad child does not refuse the whole state.
    for (const char* bad : { "nan", "NaN", "inf", "-inf", "1e999", "-1e999" })
    {
        TorvaFuzzProcessor processor;
        setNonDefaults (processor);
        const auto blob = makeBlob (header + "<PARAMS><PARAM id=\"gain\" value=\"" + bad + "\"/><PARAM id=\"level\" value=\"" + bad
                                    + "\"/><PARAM id=\"bass\" value=\"0.6\"/></PARAMS>");
        processor.setStateInformation (blob.getData(), (int) blob.getSize());

        EXPECT_FLOAT_EQ (raw (processor, "gain"), 0.91f) << bad;
        EXPECT_FLOAT_EQ (raw (processor, "level"), 0.33f) << bad;
        EXPECT_FLOAT_EQ (raw (processor, "bass"), 0.6f) << bad;

        const auto saved = xmlText (save (processor));
        // The next save must carry no non-finite text either.
        EXPECT_EQ (saved.find ("nan"), std::string::npos) << saved;
        EXPECT_EQ (saved.find ("inf"), std::string::npos) << saved;
    }
}

//==============================================================================
// Hostile states: each test is named after what a user met before the mend.
namespace
{
// Wraps children in the same header and root that a save writes.
std::string document (const std::string& children)
{
    return std::string (xmlHeader) + " <PARAMS>" + children + "</PARAMS>";
}

void restore (TorvaFuzzProcessor& p, const juce::MemoryBlock& blob) { p.setStateInformation (blob.getData(), (int) blob.getSize()); }

/** Saving, reloading into a fresh instance and saving again gives the same blob and values. */
void expectCanonical (TorvaFuzzProcessor& p, const std::string& trace)
{
    // Saves, loads into a fresh instance and saves again; matching bytes and values mean the state
    // is already in the form the processor writes.
    const auto saved = save (p);
    TorvaFuzzProcessor reloaded;
    restore (reloaded, saved);
    EXPECT_EQ (save (reloaded), saved) << trace;
    EXPECT_EQ (values (reloaded), values (p)) << trace;
}

bool processesFinite (TorvaFuzzProcessor& p)
{
    // Renders 20 blocks of a 0.5-amplitude sine after preparing at 48 kHz with 256-sample blocks,
    // returning false at the first non-finite output sample.
    p.prepareToPlay (48000.0, 256);
    juce::AudioBuffer<float> buffer (2, 256);
    juce::MidiBuffer midi;
    for (int block = 0; block < 20; ++block)
    {
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 256; ++i)
                buffer.setSample (c, i, 0.5f * std::sin (0.05f * (float) (block * 256 + i)));
        p.processBlock (buffer, midi);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 256; ++i)
                if (! std::isfinite (buffer.getSample (c, i)))
                    return false;
    }
    return true;
}
} // namespace

// The non-finite check used to look only at the first child naming a parameter, while the
// parameter state applies every one of them in order: the last, NaN, reached the audio,
// stayed in the oversampler's filters and was written into the next save.
TEST (State, NanInALaterDuplicateChildNeverReachesTheAudio)
{
    // Each case puts a non-finite gain in a later child: after a finite value, after a child with
    // no value, or in a KNOB element instead of PARAM.
    const std::pair<const char*, std::string> cases[] {
        { "value then nan", "<PARAM id=\"gain\" value=\"0.3\"/><PARAM id=\"gain\" value=\"nan\"/>" },
        { "no value then -nan", "<PARAM id=\"gain\"/><PARAM id=\"gain\" value=\"-nan\"/>" },
        { "nan in another element type", "<PARAM id=\"gain\" value=\"0.3\"/><KNOB id=\"gain\" value=\"inf\"/>" },
    };
    for (const auto& [name, children] : cases)
    {
        TorvaFuzzProcessor p;
        setRaw (p, "gain", 0.91f);
        restore (p, makeBlob (document (children)));

        EXPECT_FLOAT_EQ (raw (p, "gain"), 0.91f) << name;
        const auto text = xmlText (save (p));
        EXPECT_EQ (text.find ("nan"), std::string::npos) << name << ": " << text;
        EXPECT_EQ (text.find ("inf"), std::string::npos) << name << ": " << text;
        // Checks the audio path separately, so a NaN that reached the filters is caught even
        // though the saved text is clean.
        EXPECT_TRUE (processesFinite (p)) << name;
        expectCanonical (p, name);
    }

    // The last finite child wins, as the parameter state would have it.
    TorvaFuzzProcessor p;
    // Two finite children for bass: the later one, 0.6, wins.
    restore (p, makeBlob (document ("<PARAM id=\"bass\" value=\"0.3\"/><PARAM id=\"bass\" value=\"0.6\"/>")));
    EXPECT_FLOAT_EQ (raw (p, "bass"), 0.6f);
}

// A value was loaded from one attribute and saved from another, or under another id. A tag
// that names an attribute twice is not well-formed XML, and JUCE's writer never writes one, so
// such a state is refused whole.
TEST (State, DuplicateAttributesAreRefused)
{
    // A duplicated value, a duplicated id, and a duplicate in a second child after a valid first
    // one; each must leave the whole state as it was.
    for (const char* children : { "<PARAM id=\"bass\" value=\"0.1\" value=\"nan\"/>", "<PARAM id=\"level\" id=\"diodes\" value=\"0.2\"/>",
                                  "<PARAM id=\"treble\" value=\"0.4\"/><PARAM id=\"treble\" value=\"0.8\" value=\"0.1\"/>" })
    {
        TorvaFuzzProcessor p;
        setNonDefaults (p);
        const auto before = save (p);
        restore (p, makeBlob (document (children)));
        EXPECT_EQ (save (p), before) << children;
    }
}

TEST (State, ValuesAreClampedToTheirRangesAndTheNextSaveIsCanonical)
{
    TorvaFuzzProcessor p;
    // gain 7 and diodes 9 clamp to their tops, bass -3 to 0, level 0.123456 comes out as 0.12, on
    // 0.3 as 0 and the unreadable treble as 0, as the expected map says.
    restore (p, makeBlob (document ("<PARAM id=\"gain\" value=\"7\"/><PARAM id=\"bass\" value=\"-3\"/><PARAM id=\"diodes\" value=\"9\"/>"
                                    "<PARAM id=\"level\" value=\"0.123456\"/><PARAM id=\"on\" value=\"0.3\"/>"
                                    "<PARAM id=\"treble\" value=\"loud\"/>")));
    const std::map<std::string, float> expected { { "gain", 1.0f },  { "bass", 0.0f }, { "treble", 0.0f },
                                                  { "level", 0.12f }, { "diodes", 1.0f }, { "on", 0.0f } };
    for (const auto& [id, value] : expected)
        EXPECT_FLOAT_EQ (raw (p, id.c_str()), value) << id;
    // The clamped values must also be what the next save writes, so a reload reproduces them.
    expectCanonical (p, "clamped");
}

// A 32-byte blob ending in "&#x" made the XML parser read past the end of its buffer. Since
// expat checks every state first, whatever is not well-formed XML 1.0 in UTF-8 is refused too,
// though JUCE's reader took it: references in another case, content after the root element,
// a declared version or encoding other than 1.0 and UTF-8. JUCE's writer writes none of these.
TEST (State, UnfinishedReferencesAndBadTextAreRefusedBeforeParsing)
{
    const std::string refused[] {
        "<PARAMS>&#x", "<PARAMS>&#X", "<PARAMS>&#", "<PARAMS>&#x;", "<PARAMS>&#x41", "<PARAMS>&#65",
        "<PARAMS a=\"&#x", "<PARAMS>&am", "<PARAMS>&unknown;</PARAMS>", "<PARAMS>&#xFFFFFFFFF;</PARAMS>",
        "<PARAMS>&#x0;</PARAMS>", "<PARAMS>\x01</PARAMS>",
        "<PARAMS>\xc3</PARAMS>", "<PARAMS>\xc0\xaf</PARAMS>", "<PARAMS>\xed\xa0\x80</PARAMS>", "<PARAMS>\xff</PARAMS>",
        "<!DOCTYPE a [<!ENTITY b \"c\">]><PARAMS/>", "<PARAMS><!-- open", "<PARAMS><![CDATA[ open", "<PARAMS a=\"1",
        "<PARAMS><1a/></PARAMS>", "<PARAMS><a -b=\"1\"/></PARAMS>", "<PARAMS><\xc3\xa9/></PARAMS>",
        "<PARAMS a=\"&LT;\"/>", "<PARAMS a=\"&#X33;\"/>", "<PARAMS/><PARAMS/>", "<PARAMS/>trailing", "text<PARAMS/>",
        "<PARAMS></OTHER>", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><PARAMS/>", "<?xml version=\"1.1\"?><PARAMS/>",
        "<PARAMS><PARAM id=gain value=\"0.3\"/></PARAMS>",
    };
    // 4 bytes of magic, 4 of length field, the 11 characters of the text and the zero byte: 20.
    ASSERT_EQ (makeBlob (refused[0]).getSize(), 20u);
    // Each text is applied to an instance with non-default values, whose save must stay exactly as
    // before.
    for (const auto& text : refused)
    {
        TorvaFuzzProcessor p;
        setNonDefaults (p);
        const auto before = save (p);
        restore (p, makeBlob (text));
        EXPECT_EQ (save (p), before) << text;
    }

    // The same references complete are read as they always were; text between elements,
    // which a value tree cannot hold, is dropped.
    TorvaFuzzProcessor p;
    // The references spell the id gain and the value 0.3, while the text around the elements and
    // the inner content are dropped; the assertions and the canonical check confirm both.
    restore (p, makeBlob (document ("text<PARAM id=\"g&#x61;in\" value=\"&#48;.&#x33;\"/>&lt;more&gt;"
                                    "<PARAM id=\"bass\" value=\"0.2\" note=\"&amp;&lt;\">inner</PARAM>")));
    EXPECT_FLOAT_EQ (raw (p, "gain"), 0.3f);
    EXPECT_FLOAT_EQ (raw (p, "bass"), 0.2f);
    expectCanonical (p, "references and text");
}

// 32,000 levels of nesting overflowed the stack; 64 KB of it took seconds to load and save.
TEST (State, DeepNestingAndOversizedBlobsAreRefused)
{
    // depth opening tags followed by as many closing ones, so the text is depth levels deep.
    auto nested = [] (int depth) {
        std::string text;
        for (int i = 0; i < depth; ++i)
            text += "<a>";
        for (int i = 0; i < depth; ++i)
            text += "</a>";
        return text;
    };
    // 17 levels are refused both bare and as PARAMS plus 16; 70000 spaces inside an otherwise
    // valid document are refused for their size alone.
    for (const auto& text : { nested (32000), nested (17), document (nested (16)), document (std::string (70000, ' ')) })
    {
        TorvaFuzzProcessor p;
        setNonDefaults (p);
        const auto before = save (p);
        restore (p, makeBlob (text));
        EXPECT_EQ (save (p), before) << text.size();
    }

    // A document as deep as the limit still loads.
    TorvaFuzzProcessor p;
    // PARAMS plus 15 nested levels is 16 deep, one less than the refused case, and still sets gain
    // to 0.25.
    restore (p, makeBlob (document ("<PARAM id=\"gain\" value=\"0.25\"/>" + nested (15))));
    EXPECT_FLOAT_EQ (raw (p, "gain"), 0.25f);
}
