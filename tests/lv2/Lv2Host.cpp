/*
 * Implements a small LV2 host on lilv. UridMap hands out URIDs, World loads one bundle and finds
 * the plug-in, and Instance instantiates it with map, unmap, options and bounded-block-length
 * features, then sorts its ports by class. Each run first writes the queued patch:Set messages and
 * raw events into the control atom sequence, runs the plug-in, then collects patch:Set replies
 * from the notify port. Saving and restoring state goes through lilv's state API, with control
 * port values read and written by port symbol.
 */
#include "Lv2Host.h"

#include <lv2/atom/util.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/parameters/parameters.h>
#include <lv2/patch/patch.h>
#include <lv2/state/state.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Lv2Host
{
//==============================================================================
UridMap::UridMap()
{
    // The C callbacks reach this object through the handle, so the map must stay at the same
    // address while any plug-in holds these features.
    mapFeature.handle = this;
    mapFeature.map = [] (LV2_URID_Map_Handle h, const char* uri) { return static_cast<UridMap*> (h)->map (uri); };
    unmapFeature.handle = this;
    unmapFeature.unmap = [] (LV2_URID_Unmap_Handle h, LV2_URID urid) { return static_cast<UridMap*> (h)->unmap (urid); };
}

// Ids start at 1 and rise by one for each new URI, and a URI seen before gets its old id: the
// first URI maps to 1, the second to 2. Each string is kept behind its own pointer so that the
// c_str handed out by unmap stays valid as the vector grows.
LV2_URID UridMap::map (const char* uri)
{
    const auto found = ids.find (uri);
    if (found != ids.end())
        return found->second;
    uris.push_back (std::make_unique<std::string> (uri));
    const auto id = (LV2_URID) uris.size();
    ids.emplace (uri, id);
    return id;
}

const char* UridMap::unmap (LV2_URID urid) const
{
    // Id 0 is never handed out, so it and any id past the last one give null; unmap(2) reads
    // uris[1].
    return urid >= 1 && urid <= uris.size() ? uris[urid - 1]->c_str() : nullptr;
}

// With "urn:x" and "gain" this gives "urn:x:gain"; an empty id gives the prefix "urn:x:" that
// readNotifySequence strips.
std::string parameterUri (const std::string& pluginUri, const std::string& id) { return pluginUri + ":" + id; }

// The returned pointers live in holder, so they become invalid once holder is freed.
std::vector<const LilvNode*> objects (LilvWorld* world, LilvNodes*& holder, const LilvNode* subject, const char* predicate)
{
    LilvNode* p = lilv_new_uri (world, predicate);
    holder = lilv_world_find_nodes (world, subject, p, nullptr);
    lilv_node_free (p);
    std::vector<const LilvNode*> result;
    LILV_FOREACH (nodes, i, holder)
        result.push_back (lilv_nodes_get (holder, i));
    return result;
}

//==============================================================================
World::World (const std::string& bundlePath, const std::string& pluginUri)
{
    world = lilv_world_new();
    auto path = bundlePath;
    // A slash is appended because LV2 bundle URIs name a folder and end in one.
    if (path.empty() || path.back() != '/')
        path += '/';
    LilvNode* bundle = lilv_new_file_uri (world, nullptr, path.c_str());
    lilv_world_load_bundle (world, bundle);
    lilv_node_free (bundle);

    LilvNode* uri = lilv_new_uri (world, pluginUri.c_str());
    // Stays null when the bundle holds no plug-in with this URI; Instance checks this before doing
    // anything.
    plugin = lilv_plugins_get_by_uri (lilv_world_get_all_plugins (world), uri);
    lilv_node_free (uri);
}

World::~World() { lilv_world_free (world); }

//==============================================================================
namespace
{
// Frees every node it created when it goes out of scope, so the port-class nodes live until the
// end of the constructor.
struct Nodes
{
    explicit Nodes (LilvWorld* w) : world (w) {}
    ~Nodes()
    {
        for (auto* n : all)
            lilv_node_free (n);
    }
    LilvNode* uri (const char* u)
    {
        all.push_back (lilv_new_uri (world, u));
        return all.back();
    }
    LilvWorld* world;
    std::vector<LilvNode*> all;
};

constexpr size_t atomBufferBytes = 16384 * 16; // room for 10,000 MIDI events in one block
} // namespace

// The options and features hold pointers to this object's own fields, so an Instance must not move
// once built, which is why copying is deleted.
Instance::Instance (World& world, double sampleRate, int maxBlock, bool connectOptionalPorts, BlockLengths blockLengths)
    : owner (world), notifyCapacity ((uint32_t) (atomBufferBytes - sizeof (LV2_Atom))), maxBlockLength (maxBlock), nominalBlockLength (maxBlock),
      wideMaxBlockLength (maxBlock), wideNominalBlockLength (maxBlock), sampleRateOption ((float) sampleRate)
{
    if (world.plugin == nullptr)
        return;
    auto& urids = world.urids;
    const auto intType = urids.map (LV2_ATOM__Int), floatType = urids.map (LV2_ATOM__Float);
    const bool wide = blockLengths == BlockLengths::int64LabelledInt;
    // Both widths hold the same number, e.g. 512 for maxBlock 512; the wide form points at the
    // int64_t copy and gives size 8 while still labelling it atom:Int.
    const auto blockLength = [&] (const char* key, int32_t* narrow, int64_t* wideValue) -> LV2_Options_Option
    {
        return { LV2_OPTIONS_INSTANCE, 0, urids.map (key), wide ? (uint32_t) sizeof (int64_t) : (uint32_t) sizeof (int32_t), intType,
                 wide ? (const void*) wideValue : (const void*) narrow };
    };
    options = {
        blockLength (LV2_BUF_SIZE__maxBlockLength, &maxBlockLength, &wideMaxBlockLength),
        blockLength (LV2_BUF_SIZE__minBlockLength, &minBlockLength, &wideMinBlockLength),
        blockLength (LV2_BUF_SIZE__nominalBlockLength, &nominalBlockLength, &wideNominalBlockLength),
        { LV2_OPTIONS_INSTANCE, 0, urids.map (LV2_PARAMETERS__sampleRate), sizeof (float), floatType, &sampleRateOption },
        { LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr },
    };
    mapFeature = { LV2_URID__map, &urids.mapFeature };
    unmapFeature = { LV2_URID__unmap, &urids.unmapFeature };
    optionsFeature = { LV2_OPTIONS__options, options.data() };
    boundedFeature = { LV2_BUF_SIZE__boundedBlockLength, nullptr };
    // The feature list is terminated by a null pointer.
    features = { &mapFeature, &unmapFeature, &optionsFeature, &boundedFeature, nullptr };

    instance = lilv_plugin_instantiate (world.plugin, sampleRate, features.data());
    // If instantiation fails, no port is connected and isValid() reports false.
    if (instance == nullptr)
        return;

    Nodes nodes (world.world);
    auto* audioPort = nodes.uri (LV2_CORE__AudioPort);
    auto* controlPort = nodes.uri (LV2_CORE__ControlPort);
    auto* atomPort = nodes.uri (LV2_ATOM__AtomPort);
    auto* inputPort = nodes.uri (LV2_CORE__InputPort);

    const uint32_t numPorts = lilv_plugin_get_num_ports (world.plugin);
    std::vector<float> defaults (numPorts, 0.0f);
    // Ports without a default come back as NaN, which is replaced with 0 below.
    lilv_plugin_get_port_ranges_float (world.plugin, nullptr, nullptr, defaults.data());
    controlValues.assign (numPorts, 0.0f);

    for (uint32_t i = 0; i < numPorts; ++i)
    {
        const auto* port = lilv_plugin_get_port_by_index (world.plugin, i);
        const bool isInput = lilv_port_is_a (world.plugin, port, inputPort);
        if (lilv_port_is_a (world.plugin, port, audioPort))
            (isInput ? audioIns : audioOuts).push_back (i);
        else if (lilv_port_is_a (world.plugin, port, controlPort))
        {
            controlValues[i] = std::isnan (defaults[i]) ? 0.0f : defaults[i];
            if (isInput)
                controlInputs.emplace_back (i, controlValues[i]);
            else
                latencyPort = i;
            // When optional ports are left out, no control port gets a buffer at all.
            if (connectOptionalPorts)
                lilv_instance_connect_port (instance, i, &controlValues[i]);
        }
        else if (lilv_port_is_a (world.plugin, port, atomPort))
            (isInput ? atomIn : atomOut) = i;
    }
    if (latencyPort != UINT32_MAX && connectOptionalPorts)
        lilv_instance_connect_port (instance, latencyPort, &latencyValue);

    // Buffers are made of uint64_t to get 8-byte alignment: 262144 bytes become 32768 elements.
    atomInBuffer.assign (atomBufferBytes / sizeof (uint64_t), 0);
    atomOutBuffer.assign (atomBufferBytes / sizeof (uint64_t), 0);
    if (atomIn != UINT32_MAX)
        lilv_instance_connect_port (instance, atomIn, atomInBuffer.data());
    if (atomOut != UINT32_MAX)
        lilv_instance_connect_port (instance, atomOut, atomOutBuffer.data());
    // latencyValue then stays -1, because its port was never connected.
    if (! connectOptionalPorts)
        latencyPort = UINT32_MAX;

    lv2_atom_forge_init (&forge, &urids.mapFeature);
    // Activation comes only after every buffer is connected.
    lilv_instance_activate (instance);
}

Instance::~Instance()
{
    if (instance != nullptr)
    {
        lilv_instance_deactivate (instance);
        lilv_instance_free (instance);
    }
}

void Instance::setParameter (const std::string& id, float value) { pending.emplace_back (id, value); }

void Instance::writeControlSequence()
{
    auto& urids = owner.urids;
    // Each run rewrites the sequence from the start of the buffer. Every patch:Set goes at frame
    // 0, ahead of the queued events, and both queues are cleared afterwards so each change is sent
    // only once.
    lv2_atom_forge_set_buffer (&forge, reinterpret_cast<uint8_t*> (atomInBuffer.data()), atomBufferBytes);
    LV2_Atom_Forge_Frame sequence;
    lv2_atom_forge_sequence_head (&forge, &sequence, 0);
    const std::string pluginUri = lilv_node_as_uri (lilv_plugin_get_uri (owner.plugin));
    for (const auto& [id, value] : pending)
    {
        lv2_atom_forge_frame_time (&forge, 0);
        LV2_Atom_Forge_Frame object;
        lv2_atom_forge_object (&forge, &object, 0, urids.map (LV2_PATCH__Set));
        lv2_atom_forge_key (&forge, urids.map (LV2_PATCH__property));
        lv2_atom_forge_urid (&forge, urids.map (parameterUri (pluginUri, id).c_str()));
        lv2_atom_forge_key (&forge, urids.map (LV2_PATCH__value));
        lv2_atom_forge_float (&forge, value);
        lv2_atom_forge_pop (&forge, &object);
    }
    for (const auto& event : pendingEvents)
    {
        lv2_atom_forge_frame_time (&forge, event.frame);
        lv2_atom_forge_atom (&forge, (uint32_t) event.body.size(), urids.map (event.type.c_str()));
        lv2_atom_forge_write (&forge, event.body.data(), (uint32_t) event.body.size());
    }
    lv2_atom_forge_pop (&forge, &sequence);
    pending.clear();
    pendingEvents.clear();
}

void Instance::sendEvent (const std::string& typeUri, const std::vector<uint8_t>& body, int64_t frame)
{
    pendingEvents.push_back ({ typeUri, body, frame });
}

// Does nothing if the plug-in left anything other than a Sequence. Only patch:Set objects with a
// float value and a property beginning with "<plugin URI>:" are kept, keyed by the rest of the
// URI, and later ones overwrite earlier ones: "urn:x:gain" with 0.5 sets reported["gain"] to 0.5.
void Instance::readNotifySequence()
{
    auto& urids = owner.urids;
    const auto* seq = reinterpret_cast<const LV2_Atom_Sequence*> (atomOutBuffer.data());
    if (seq->atom.type != urids.map (LV2_ATOM__Sequence))
        return;
    const auto patchSet = urids.map (LV2_PATCH__Set), property = urids.map (LV2_PATCH__property),
               valueKey = urids.map (LV2_PATCH__value), floatType = urids.map (LV2_ATOM__Float);
    const std::string prefix = parameterUri (lilv_node_as_uri (lilv_plugin_get_uri (owner.plugin)), "");
    LV2_ATOM_SEQUENCE_FOREACH (seq, event)
    {
        const auto* object = reinterpret_cast<const LV2_Atom_Object*> (&event->body);
        if (! lv2_atom_forge_is_object_type (&forge, event->body.type) || object->body.otype != patchSet)
            continue;
        const LV2_Atom* key = nullptr;
        const LV2_Atom* value = nullptr;
        lv2_atom_object_get (object, property, &key, valueKey, &value, 0);
        if (key == nullptr || value == nullptr || value->type != floatType)
            continue;
        const char* uri = urids.unmap (reinterpret_cast<const LV2_Atom_URID*> (key)->body);
        if (uri != nullptr && std::strncmp (uri, prefix.c_str(), prefix.size()) == 0)
            reported[uri + prefix.size()] = reinterpret_cast<const LV2_Atom_Float*> (value)->body;
    }
}

// When there are fewer channels than ports, the last channel is reused: a single input buffer
// feeds both inputs of a stereo plug-in.
void Instance::run (const std::vector<const float*>& in, const std::vector<float*>& out, int numSamples)
{
    for (size_t c = 0; c < audioIns.size(); ++c)
        lilv_instance_connect_port (instance, audioIns[c], const_cast<float*> (in[std::min (c, in.size() - 1)]));
    for (size_t c = 0; c < audioOuts.size(); ++c)
        lilv_instance_connect_port (instance, audioOuts[c], out[std::min (c, out.size() - 1)]);

    if (atomIn != UINT32_MAX)
        writeControlSequence();
    if (atomOut != UINT32_MAX)
    {
        auto* seq = reinterpret_cast<LV2_Atom_Sequence*> (atomOutBuffer.data());
        // Before each run the notify buffer is offered as a Chunk of notifyCapacity bytes, which
        // is the space the plug-in may fill with its output Sequence.
        seq->atom.size = notifyCapacity;
        seq->atom.type = owner.urids.map (LV2_ATOM__Chunk);
    }
    lilv_instance_run (instance, (uint32_t) numSamples);
    if (atomOut != UINT32_MAX)
        readNotifySequence();
}

//==============================================================================
namespace
{
// Passed as userData to lilv's state callbacks so they can look up ports and reach controlValues.
struct PortValues
{
    Instance* self;
    const LilvPlugin* plugin;
    LilvWorld* world;
    std::vector<float>* values;
    LV2_URID floatType;
};

uint32_t portIndexForSymbol (const PortValues& p, const char* symbol)
{
    LilvNode* node = lilv_new_string (p.world, symbol);
    const auto* port = lilv_plugin_get_port_by_symbol (p.plugin, node);
    lilv_node_free (node);
    // Unknown symbols give UINT32_MAX, which then fails the callbacks' index check.
    return port == nullptr ? UINT32_MAX : lilv_port_get_index (p.plugin, port);
}
} // namespace

// Port values are answered from controlValues as 4-byte atom:Float values found by symbol; the
// returned state is the caller's to free, as restoreStateFromString does.
LilvState* Instance::saveState()
{
    PortValues context { this, owner.plugin, owner.world, &controlValues, owner.urids.map (LV2_ATOM__Float) };
    auto getValue = [] (const char* symbol, void* userData, uint32_t* size, uint32_t* type) -> const void* {
        auto& p = *static_cast<PortValues*> (userData);
        const auto index = portIndexForSymbol (p, symbol);
        *size = sizeof (float);
        *type = p.floatType;
        // An unknown symbol yields null, so that port is left out of the saved state.
        return index < p.values->size() ? &(*p.values)[index] : nullptr;
    };
    return lilv_state_new_from_instance (owner.plugin, instance, &owner.urids.mapFeature, nullptr, nullptr, nullptr,
                                         nullptr, getValue, &context, LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE,
                                         features.data());
}

bool Instance::restoreStateFromString (const std::string& turtle)
{
    LilvState* state = lilv_state_new_from_string (owner.world, &owner.urids.mapFeature, turtle.c_str());
    if (state == nullptr)
        return false;
    restoreState (state);
    lilv_state_free (state);
    return true;
}

void Instance::restoreState (const LilvState* state)
{
    PortValues context { this, owner.plugin, owner.world, &controlValues, owner.urids.map (LV2_ATOM__Float) };
    // Only 4-byte atom:Float values for known ports are copied into controlValues; any others are
    // ignored.
    auto setValue = [] (const char* symbol, void* userData, const void* value, uint32_t size, uint32_t type) {
        auto& p = *static_cast<PortValues*> (userData);
        const auto index = portIndexForSymbol (p, symbol);
        if (index < p.values->size() && size == sizeof (float) && type == p.floatType)
            std::memcpy (&(*p.values)[index], value, sizeof (float));
    };
    lilv_state_restore (state, instance, setValue, &context, 0, features.data());
}
} // namespace Lv2Host
