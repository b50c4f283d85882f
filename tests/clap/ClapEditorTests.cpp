// The CLAP editor as a host shows it: embedded through the gui extension in a host window under
// Xvfb, drawing what the VST3's editor draws, and sending the host what the user does in it.
#include "../standalone/WindowImage.h"
#include "../lv2/Subprocess.h"
#include "ClapTestSupport.h"
#include "HostWindow.h"

#include <cstdlib>

using namespace TorvaFuzzClapTest;

namespace
{
constexpr const char* title = "TorvaFuzz in a CLAP host";
constexpr int width = 720, height = 270;
const juce::Colour ledLit (0xffff3b2a), ledDark (0xff4a1210);
constexpr int ledX = 548, ledY = 107, footswitchX = 641, footswitchY = 103;

class ClapEditor : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE (screen.isOpen()) << "Xvfb did not start (see clap-xvfb.log)";
        // JUCE inside the plug-in opens the display it is given here.
        setenv ("DISPLAY", screen.name().c_str(), 1);
        window = std::make_unique<HostWindow> (screen.name(), title, width, height);
        ASSERT_TRUE (window->isOpen());
        plugin = create();
        ASSERT_NE (plugin, nullptr);
        gui = plugin->gui();
        ASSERT_NE (gui, nullptr);
    }

    void TearDown() override
    {
        if (plugin != nullptr && gui != nullptr)
            gui->destroy (plugin->plugin);
        plugin.reset();
        EXPECT_EQ (HostWindow::errors(), 0) << "X errors";
        window.reset();
    }

    /** Creates the editor and embeds it in the host window, in CLAP's order. */
    void open()
    {
        ASSERT_TRUE (gui->is_api_supported (plugin->plugin, CLAP_WINDOW_API_X11, false));
        ASSERT_TRUE (gui->create (plugin->plugin, CLAP_WINDOW_API_X11, false));
        ASSERT_TRUE (gui->set_scale (plugin->plugin, 1.0));
        ASSERT_FALSE (gui->can_resize (plugin->plugin));
        uint32_t w = 0, h = 0;
        ASSERT_TRUE (gui->get_size (plugin->plugin, &w, &h));
        EXPECT_EQ (w, (uint32_t) width);
        EXPECT_EQ (h, (uint32_t) height);
        clap_window_t parent {};
        parent.api = CLAP_WINDOW_API_X11;
        parent.x11 = window->id();
        ASSERT_TRUE (gui->set_parent (plugin->plugin, &parent));
        ASSERT_TRUE (gui->show (plugin->plugin));
    }

    /** The host window as it shows now, once ready says so, running the host's main thread
        (its timers) meanwhile. */
    juce::Image capture (const std::function<bool (const juce::Image&)>& ready)
    {
        return captureWindowWhen (screen, title, ready, [this] {
            plugin->runMainThread();
            return true;
        });
    }

    static bool ledIs (const juce::Image& image, juce::Colour colour) { return image.getPixelAt (ledX, ledY) == colour; }

    VirtualScreen screen { "clap-xvfb.log" };
    std::unique_ptr<HostWindow> window;
    std::unique_ptr<ClapHost::Instance> plugin;
    const clap_plugin_gui_t* gui = nullptr;
};
} // namespace

TEST_F (ClapEditor, DrawsTheSamePixelsAsTheEditorSnapshot)
{
    open();
    const auto shown = capture ([] (const juce::Image& image) { return ledIs (image, ledLit); });
    ASSERT_TRUE (ledIs (shown, ledLit));

    // The editor drawn off screen by torvafuzz-snapshot, the same code the VST3 shows.
    const auto png = juce::File::getCurrentWorkingDirectory().getChildFile ("clap-editor-snapshot.png");
    const auto tool = Subprocess::run ({ TORVAFUZZ_SNAPSHOT_TOOL, "-o", png.getFullPathName().toStdString() });
    ASSERT_EQ (tool.exitCode, 0) << tool.output;
    const auto expected = juce::ImageFileFormat::loadFrom (png);
    ASSERT_EQ (shown.getWidth(), expected.getWidth());
    ASSERT_EQ (shown.getHeight(), expected.getHeight());
    int differing = 0;
    for (int y = 0; y < expected.getHeight(); ++y)
        for (int x = 0; x < expected.getWidth(); ++x)
            if (shown.getPixelAt (x, y).getARGB() != expected.getPixelAt (x, y).withAlpha (1.0f).getARGB())
                ++differing;
    EXPECT_EQ (differing, 0) << "pixels that differ from the snapshot";

    // The size is fixed; only the one it has is accepted.
    EXPECT_TRUE (gui->set_size (plugin->plugin, width, height));
    EXPECT_FALSE (gui->set_size (plugin->plugin, width + 10, height));
    EXPECT_FALSE (gui->create (plugin->plugin, CLAP_WINDOW_API_X11, false)) << "a second editor";
}

TEST_F (ClapEditor, AClickReachesTheHostAsAGestureAndAutomationReachesTheEditor)
{
    open();
    capture ([] (const juce::Image& image) { return ledIs (image, ledLit); });
    const clap_id on = idOf ("on");

    // Not processing: the host is asked for a flush, and gets begin, value, end from it.
    ASSERT_TRUE (screen.click (title, footswitchX, footswitchY));
    ASSERT_TRUE (waitFor ([&] { plugin->runMainThread(); return plugin->flushRequests > 0; }, std::chrono::seconds (30)));
    ClapHost::OutputEvents recorded;
    plugin->flush (nullptr, &recorded);
    ASSERT_EQ (recorded.events.size(), 3u);
    EXPECT_EQ (recorded.events[0].type, CLAP_EVENT_PARAM_GESTURE_BEGIN);
    EXPECT_EQ (recorded.events[1].type, CLAP_EVENT_PARAM_VALUE);
    EXPECT_EQ (recorded.events[1].value, 0.0);
    EXPECT_EQ (recorded.events[2].type, CLAP_EVENT_PARAM_GESTURE_END);
    for (const auto& e : recorded.events)
        EXPECT_EQ (e.id, on);
    EXPECT_EQ (plugin->value (on), 0.0);
    EXPECT_TRUE (ledIs (capture ([] (const juce::Image& image) { return ledIs (image, ledDark); }), ledDark));

    // Processing: the same three events come with the next block.
    ASSERT_TRUE (plugin->activate (48000.0, 1, 256));
    std::vector<float> left (256), right (256);
    ClapHost::OutputEvents fromProcess;
    plugin->process ({ left.data(), right.data() }, { left.data(), right.data() }, 256, nullptr, &fromProcess);
    EXPECT_TRUE (fromProcess.events.empty());
    ASSERT_TRUE (screen.click (title, footswitchX, footswitchY));
    ASSERT_TRUE (waitFor ([&] {
        plugin->runMainThread();
        plugin->process ({ left.data(), right.data() }, { left.data(), right.data() }, 256, nullptr, &fromProcess);
        return fromProcess.events.size() >= 3;
    }, std::chrono::seconds (30)));
    ASSERT_EQ (fromProcess.events.size(), 3u);
    EXPECT_EQ (fromProcess.events[0].type, CLAP_EVENT_PARAM_GESTURE_BEGIN);
    EXPECT_EQ (fromProcess.events[1].type, CLAP_EVENT_PARAM_VALUE);
    EXPECT_EQ (fromProcess.events[1].value, 1.0);
    EXPECT_EQ (fromProcess.events[2].type, CLAP_EVENT_PARAM_GESTURE_END);
    EXPECT_TRUE (plugin->offMainThreadCalls.empty());

    // The host's automation moves the editor: the footswitch off again, by an event.
    ClapHost::InputEvents automation;
    automation.addValue (100, on, 0.0);
    plugin->process ({ left.data(), right.data() }, { left.data(), right.data() }, 256, &automation);
    EXPECT_TRUE (ledIs (capture ([] (const juce::Image& image) { return ledIs (image, ledDark); }), ledDark));
    // ... without being sent back as the user's change.
    ClapHost::OutputEvents echoed;
    plugin->process ({ left.data(), right.data() }, { left.data(), right.data() }, 256, nullptr, &echoed);
    EXPECT_TRUE (echoed.events.empty());
}

TEST_F (ClapEditor, TakesTheHostsScaleAndRunsOnTheHostsTimers)
{
    ASSERT_EQ (plugin->timers.size(), 1u);
    EXPECT_EQ (plugin->timers.begin()->second, 100u);
    ASSERT_TRUE (gui->create (plugin->plugin, CLAP_WINDOW_API_X11, false));
    EXPECT_EQ (plugin->timers.begin()->second, 16u) << "the editor's pace";
    for (const auto& [scale, w, h] : { std::tuple { 2.0, 1440u, 540u }, std::tuple { 1.5, 1080u, 405u }, std::tuple { 1.0, 720u, 270u } })
    {
        ASSERT_TRUE (gui->set_scale (plugin->plugin, scale));
        uint32_t gotWidth = 0, gotHeight = 0;
        ASSERT_TRUE (gui->get_size (plugin->plugin, &gotWidth, &gotHeight));
        EXPECT_EQ (gotWidth, w) << scale;
        EXPECT_EQ (gotHeight, h) << scale;
    }
    EXPECT_FALSE (gui->set_scale (plugin->plugin, std::nan ("")));
    EXPECT_FALSE (gui->set_scale (plugin->plugin, 0.0));
    gui->destroy (plugin->plugin);
    ASSERT_EQ (plugin->timers.size(), 1u);
    EXPECT_EQ (plugin->timers.begin()->second, 100u);
    gui = nullptr;
}
