// The built bundle's metadata as LV2 defines it: Debian's lv2_validate checks the .ttl files
// against LV2's own schemas, and lilv reads back what hosts read.
#include "Lv2Host.h"
#include "Subprocess.h"

#include <lv2/atom/atom.h>
#include <lv2/core/lv2.h>
#include <lv2/units/units.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <sstream>

namespace
{
const std::string bundle = TORVAFUZZ_LV2_PATH;
const std::string pluginUri = TORVAFUZZ_LV2_URI;


std::string turtleOf (const LilvNode* node)
{
    char* text = lilv_node_get_turtle_token (node);
    std::string s = text;
    lilv_free (text);
    return s;
}
} // namespace

using Lv2Host::objects;

TEST (Lv2Metadata, Lv2ValidateFindsNoErrorButThePortPropertiesHostsRead)
{
    std::vector<std::string> args { "lv2_validate" };
    for (const auto& entry : std::filesystem::directory_iterator (bundle))
        if (entry.path().extension() == ".ttl")
            args.push_back (entry.path().string());
    ASSERT_EQ (args.size(), 5u); // manifest, dsp, ui and presets
    const auto result = Subprocess::run (args);
    std::printf ("lv2_validate:\n%s\n", result.output.c_str());
    ASSERT_NE (result.output.find ("Found "), std::string::npos) << "lv2_validate (packages lv2-dev and sordi) did not run";

    // Each error is a line "error: MESSAGE" and the statement's subject, predicate and object
    // on the lines after it.
    std::vector<std::vector<std::string>> errors;
    std::istringstream lines (result.output);
    for (std::string line; std::getline (lines, line);)
    {
        const auto text = line.substr (std::min (line.find_first_not_of (" "), line.size()));
        if (line.rfind ("error:", 0) == 0)
            errors.push_back ({ line });
        else if (! errors.empty() && line.rfind (" ", 0) == 0 && ! text.empty())
            errors.back().push_back (text);
    }

    // lv2:portProperty is defined for ports only, but the framework's LV2 hosting (which the
    // renderer and JUCE-based hosts use) reads lv2:toggled and lv2:enumeration from a
    // parameter's lv2:portProperty: "on" becomes a switch and "diodes" a choice with its labels.
    // Those three statements stay; nothing else may be reported.
    const std::string port = "error: Subject not in domain <http://lv2plug.in/ns/lv2core#Port>";
    const std::set<std::vector<std::string>> allowed {
        { port, pluginUri + ":diodes", LV2_CORE__portProperty, LV2_CORE__enumeration },
        { port, pluginUri + ":on", LV2_CORE__portProperty, LV2_CORE__enumeration },
        { port, pluginUri + ":on", LV2_CORE__portProperty, LV2_CORE__toggled },
    };
    std::set<std::vector<std::string>> found;
    for (const auto& error : errors)
    {
        EXPECT_EQ (allowed.count (error), 1u) << error[0] << (error.size() > 1 ? "\n" + error[1] : "");
        found.insert (error);
    }
    EXPECT_EQ (found, allowed);
    EXPECT_EQ (errors.size(), found.size());
}

TEST (Lv2Metadata, EveryNumberOfAFloatIsWrittenAsAFloat)
{
    Lv2Host::World world (bundle, pluginUri);
    ASSERT_NE (world.plugin, nullptr);
    lilv_world_load_resource (world.world, lilv_plugin_get_uri (world.plugin));

    int checked = 0;
    auto expectFloat = [&] (const LilvNode* value, const std::string& where) {
        ++checked;
        EXPECT_TRUE (lilv_node_is_float (value) && ! lilv_node_is_int (value)) << where << ": " << turtleOf (value);
    };
    const char* numbers[] { LV2_CORE__default, LV2_CORE__minimum, LV2_CORE__maximum };

    // The parameters: every one has the range atom:Float.
    LilvNodes* writable = nullptr;
    for (const auto* parameter : objects (world.world, writable, lilv_plugin_get_uri (world.plugin), "http://lv2plug.in/ns/ext/patch#writable"))
    {
        LilvNodes* ranges = nullptr;
        const auto range = objects (world.world, ranges, parameter, "http://www.w3.org/2000/01/rdf-schema#range");
        ASSERT_EQ (range.size(), 1u);
        EXPECT_STREQ (lilv_node_as_uri (range[0]), LV2_ATOM__Float);
        lilv_nodes_free (ranges);
        for (const char* predicate : numbers)
        {
            LilvNodes* values = nullptr;
            for (const auto* value : objects (world.world, values, parameter, predicate))
                expectFloat (value, turtleOf (parameter) + " " + predicate);
            lilv_nodes_free (values);
        }
        LilvNodes* points = nullptr;
        for (const auto* point : objects (world.world, points, parameter, LV2_CORE__scalePoint))
        {
            LilvNodes* values = nullptr;
            for (const auto* value : objects (world.world, values, point, "http://www.w3.org/1999/02/22-rdf-syntax-ns#value"))
                expectFloat (value, turtleOf (parameter) + " scale point");
            lilv_nodes_free (values);
        }
        lilv_nodes_free (points);
    }
    lilv_nodes_free (writable);

    // The control ports (lv2:integer ones may hold integers).
    LilvNode* integer = lilv_new_uri (world.world, LV2_CORE__integer);
    for (uint32_t i = 0; i < lilv_plugin_get_num_ports (world.plugin); ++i)
    {
        const LilvPort* port = lilv_plugin_get_port_by_index (world.plugin, i);
        if (lilv_port_has_property (world.plugin, port, integer))
            continue;
        LilvNode *def = nullptr, *min = nullptr, *max = nullptr;
        lilv_port_get_range (world.plugin, port, &def, &min, &max);
        for (const auto* value : { def, min, max })
            if (value != nullptr)
                expectFloat (value, "port " + std::string (lilv_node_as_string (lilv_port_get_symbol (world.plugin, port))));
        lilv_node_free (def);
        lilv_node_free (min);
        lilv_node_free (max);
    }
    lilv_node_free (integer);
    EXPECT_GE (checked, 6 * 3 + 4 + 6);
}

TEST (Lv2Metadata, LilvReadsTheClassLicenceDescriptionAndMaintainer)
{
    Lv2Host::World world (bundle, pluginUri);
    ASSERT_NE (world.plugin, nullptr);
    // The plug-in classes, as a host that loads every bundle has them from LV2's core bundle.
    LilvNode* core = lilv_new_file_uri (world.world, nullptr, "/usr/lib/lv2/core.lv2/");
    lilv_world_load_bundle (world.world, core);
    lilv_node_free (core);
    lilv_world_load_specifications (world.world);
    lilv_world_load_plugin_classes (world.world);
    const LilvPluginClass* pluginClass = lilv_plugin_get_class (world.plugin);
    ASSERT_NE (pluginClass, nullptr);
    EXPECT_STREQ (lilv_node_as_uri (lilv_plugin_class_get_uri (pluginClass)), LV2_CORE__DistortionPlugin);
    EXPECT_NE (std::string (lilv_node_as_string (lilv_plugin_class_get_label (pluginClass))).find ("Distortion"), std::string::npos);

    auto single = [&] (const char* predicate) {
        LilvNode* p = lilv_new_uri (world.world, predicate);
        LilvNodes* values = lilv_plugin_get_value (world.plugin, p);
        lilv_node_free (p);
        std::string text = lilv_nodes_size (values) == 1 ? turtleOf (lilv_nodes_get_first (values)) : "";
        lilv_nodes_free (values);
        return text;
    };
    EXPECT_EQ (single ("http://usefulinc.com/ns/doap#license"), "<https://spdx.org/licenses/AGPL-3.0-or-later>");
    const auto description = single ("http://usefulinc.com/ns/doap#description");
    EXPECT_GT (description.size(), 40u);
    EXPECT_EQ (std::count (description.begin(), description.end(), '.'), 1) << description; // one sentence

    LilvNode* author = lilv_plugin_get_author_name (world.plugin);
    ASSERT_NE (author, nullptr);
    EXPECT_STREQ (lilv_node_as_string (author), "Lorenzo Brambati");
    lilv_node_free (author);
    // An empty IRI would resolve to the file that holds it.
    for (LilvNode* iri : { lilv_plugin_get_author_homepage (world.plugin), lilv_plugin_get_author_email (world.plugin) })
    {
        if (iri != nullptr)
        {
            EXPECT_EQ (std::string (lilv_node_as_uri (iri)).find (".ttl"), std::string::npos) << lilv_node_as_uri (iri);
        }
        lilv_node_free (iri);
    }

    // The latency port keeps its unit; the parameters are knob positions and switches, unitless.
    LilvNode* unit = lilv_new_uri (world.world, LV2_UNITS__unit);
    LilvNode* latencySymbol = lilv_new_string (world.world, "latency");
    const LilvPort* latency = lilv_plugin_get_port_by_symbol (world.plugin, latencySymbol);
    ASSERT_NE (latency, nullptr);
    LilvNodes* units = lilv_port_get_value (world.plugin, latency, unit);
    ASSERT_EQ (lilv_nodes_size (units), 1u);
    EXPECT_STREQ (lilv_node_as_uri (lilv_nodes_get_first (units)), LV2_UNITS__frame);
    lilv_nodes_free (units);
    lilv_node_free (latencySymbol);
    lilv_node_free (unit);
}
