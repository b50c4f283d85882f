#pragma once

// A small LV2 host on lilv, written without JUCE so that it checks the plug-in's LV2 wrapper
// from the outside: it maps URIDs, offers the block-length options, sends parameter changes as
// patch:Set messages on the control atom port and runs the plug-in block by block.

#include <lilv/lilv.h>
#include <lv2/atom/forge.h>
#include <lv2/options/options.h>
#include <lv2/urid/urid.h>

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace Lv2Host
{
/** String-to-number URID mapping shared by the world and every instance. */
class UridMap
{
public:
    UridMap();
    LV2_URID map (const char* uri);
    const char* unmap (LV2_URID urid) const;

    LV2_URID_Map mapFeature {};
    LV2_URID_Unmap unmapFeature {};

private:
    std::map<std::string, LV2_URID> ids;
    std::vector<std::unique_ptr<std::string>> uris;
};

/** A lilv world that has loaded one bundle, and the plug-in it holds. */
class World
{
public:
    /** Loads the bundle folder; plugin() is null if it holds no plug-in with that URI. */
    World (const std::string& bundlePath, const std::string& pluginUri);
    ~World();
    World (const World&) = delete;
    World& operator= (const World&) = delete;

    LilvWorld* world = nullptr;
    const LilvPlugin* plugin = nullptr;
    UridMap urids;
};

/** How the host gives its block lengths: as 4-byte atom:Int options, as the buf-size extension
    has them, or as 8-byte values that it still labels atom:Int (Audacity 3.2 keeps them in a
    size_t). */
enum class BlockLengths
{
    int32,
    int64LabelledInt
};

/** One running instance of the plug-in, stereo or mono as its audio ports say. */
class Instance
{
public:
    /** With connectOptionalPorts false, the lv2:connectionOptional control ports (latency,
        freeWheeling, enabled) are left unconnected, as a host may leave them. */
    Instance (World& world, double sampleRate, int maxBlock, bool connectOptionalPorts = true,
              BlockLengths blockLengths = BlockLengths::int32);
    ~Instance();
    Instance (const Instance&) = delete;
    Instance& operator= (const Instance&) = delete;

    bool isValid() const { return instance != nullptr; }
    int numAudioInputs() const { return (int) audioIns.size(); }
    int numAudioOutputs() const { return (int) audioOuts.size(); }

    /** Queues a patch:Set of the parameter "<plugin URI>:<id>"; sent with the next run. */
    void setParameter (const std::string& id, float value);

    /** Runs one block of up to maxBlock samples: in and out hold numAudioInputs() and
        numAudioOutputs() channels (in place is fine). */
    void run (const std::vector<const float*>& in, const std::vector<float*>& out, int numSamples);

    /** What the plug-in wrote on its latency port at the last run (-1 before any run). */
    int latency() const { return (int) latencyValue; }

    /** The patch:Set values the plug-in reported on its notify port, by parameter id. */
    const std::map<std::string, float>& reportedParameters() const { return reported; }

    /** Queues an event of any type for the next run's control sequence (a MIDI message,
        say): written after the patch:Set messages, at the given frame. */
    void sendEvent (const std::string& typeUri, const std::vector<uint8_t>& body, int64_t frame = 0);

    /** Bytes of the notify port the next runs offer the plug-in (the default is all of it). */
    void setNotifyCapacity (uint32_t bytes) { notifyCapacity = bytes; }
    /** The notify port's buffer as the plug-in left it after the last run. */
    const std::vector<uint64_t>& notifyBuffer() const { return atomOutBuffer; }

    /** Restores a state given as Turtle text through lilv's state loading; false if lilv
        could not read the text. */
    bool restoreStateFromString (const std::string& turtle);

    /** Saves the plug-in's state with lilv's state API. */
    LilvState* saveState();
    /** Restores a state made by saveState(), possibly of another instance. */
    void restoreState (const LilvState* state);

private:
    void writeControlSequence();
    void readNotifySequence();

    World& owner;
    LilvInstance* instance = nullptr;
    std::vector<uint32_t> audioIns, audioOuts;
    std::vector<std::pair<uint32_t, float>> controlInputs; // port, value (enabled = 1, freeWheeling = 0)
    std::vector<float> controlValues;
    uint32_t latencyPort = UINT32_MAX, atomIn = UINT32_MAX, atomOut = UINT32_MAX;
    float latencyValue = -1.0f;
    std::vector<uint64_t> atomInBuffer, atomOutBuffer; // 8-byte aligned, as atoms need
    std::vector<std::pair<std::string, float>> pending;
    struct RawEvent
    {
        std::string type;
        std::vector<uint8_t> body;
        int64_t frame;
    };
    std::vector<RawEvent> pendingEvents;
    uint32_t notifyCapacity;
    std::map<std::string, float> reported;
    std::vector<float> silentIn, discardOut;
    int32_t maxBlockLength, minBlockLength = 1, nominalBlockLength;
    int64_t wideMaxBlockLength, wideMinBlockLength = 1, wideNominalBlockLength;
    float sampleRateOption;
    std::vector<LV2_Options_Option> options;
    LV2_Feature mapFeature, unmapFeature, optionsFeature, boundedFeature;
    std::vector<const LV2_Feature*> features;
    LV2_Atom_Forge forge {};
};

/** The plug-in's parameter URI for an id. */
std::string parameterUri (const std::string& pluginUri, const std::string& id);

/** The objects of (subject, predicate) in the loaded data; holder keeps them alive and is the
    caller's to free with lilv_nodes_free. */
std::vector<const LilvNode*> objects (LilvWorld* world, LilvNodes*& holder, const LilvNode* subject, const char* predicate);
} // namespace Lv2Host
