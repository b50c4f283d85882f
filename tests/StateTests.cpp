// Saved state: the blob format byte by byte, round trips, and what a corrupt blob does.
#include "TorvaFuzzProcessor.h"

#include <gtest/gtest.h>

#include <cstring>

namespace
{
constexpr const char* xmlHeader = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
const char* const allIds[] { "gain", "bass", "treble", "level", "diodes", "on" };

juce::MemoryBlock save (TorvaFuzzProcessor& processor)
{
    juce::MemoryBlock block;
    processor.getStateInformation (block);
    return block;
}

std::string xmlText (const juce::MemoryBlock& blob)
{
    return std::string (static_cast<const char*> (blob.getData()) + 8, blob.getSize() - 9);
}

/** A blob around arbitrary text, with the length field given or computed. */
juce::MemoryBlock makeBlob (const std::string& text, std::optional<int32_t> lengthField = {},
                            uint32_t magic = 0x21324356)
{
    juce::MemoryOutputStream out;
    out.writeInt ((int) magic);
    out.writeInt (lengthField.value_or ((int32_t) text.size()));
    out.write (text.data(), text.size());
    out.writeByte (0);
    return out.getMemoryBlock();
}

float raw (TorvaFuzzProcessor& p, const char* id) { return p.parameters.getRawParameterValue (id)->load(); }

void setRaw (TorvaFuzzProcessor& p, const char* id, float value)
{
    auto* param = p.parameters.getParameter (id);
    param->setValueNotifyingHost (param->convertTo0to1 (value));
}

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
    EXPECT_EQ (bytes[0], 0x56);
    EXPECT_EQ (bytes[1], 0x43);
    EXPECT_EQ (bytes[2], 0x32);
    EXPECT_EQ (bytes[3], 0x21);
    uint32_t length = 0;
    std::memcpy (&length, bytes + 4, 4);
    EXPECT_EQ (juce::ByteOrder::swapIfBigEndian (length), blob.getSize() - 9);
    EXPECT_EQ (bytes[blob.getSize() - 1], 0);

    const auto text = xmlText (blob);
    EXPECT_EQ (text.find ('\n'), std::string::npos);
    EXPECT_EQ (text.find ('\0'), std::string::npos);
    ASSERT_EQ (text.rfind (std::string (xmlHeader) + " <PARAMS>", 0), 0u) << text;
    EXPECT_EQ (text.substr (text.size() - 9), "</PARAMS>");

    const auto xml = juce::parseXML (juce::String (text));
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getNumAttributes(), 0);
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
    processor.setStateInformation (nullptr, 100);
    EXPECT_EQ (save (processor), before);
}

TEST (State, AcceptedOddBlobs)
{
    const std::string header = std::string (xmlHeader) + " ";

    {
        SCOPED_TRACE ("length field larger than the data");
        TorvaFuzzProcessor processor;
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
        EXPECT_EQ (xmlText (save (processor)).rfind (header + "<OTHER>", 0), 0u);
    }
    {
        SCOPED_TRACE ("partial document, unknown ids and a missing value");
        TorvaFuzzProcessor processor;
        setNonDefaults (processor);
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
        EXPECT_EQ (saved.find ("nan"), std::string::npos) << saved;
        EXPECT_EQ (saved.find ("inf"), std::string::npos) << saved;
    }
}
