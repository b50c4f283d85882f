// The app as a practice rig, played as a guitarist plays it: under Xvfb, with the keyboard and
// through a JACK server on the dummy driver. The tuner and the meters read from the screen, the
// presets chosen and saved and found again, a take recorded and a file played through the pedal.
#include "AppJackSupport.h"
#include "FactoryPresets.h"

#include <gtest/gtest.h>

#include <thread>

namespace
{
constexpr juce::uint32 inTune = 0xff3fd46a, meterRms = 0xff2fa85a, meterBar = 0xff111113, clipLit = 0xffff3b2a, clipDark = 0xff4a1a16;

/** Where the window draws the tuner's strip, a meter bar's level and the clip lights. */
constexpr int tunerCentreX = 245, tunerStripY = rigPanelTop + 29;
constexpr int meterLeft = 412 + 72, meterWidth = 180;
int meterX (double db) { return meterLeft + (int) std::lround (meterWidth * (db + 60.0) / 60.0); }
int meterY (int channel) { return rigPanelTop + 14 + (channel / 2) * 40 + (channel % 2) * 11 + 4; }
constexpr int clipX = 412 + 262;
int clipY (int side) { return rigPanelTop + 16 + side * 40; }

/** Runs a program of the build to its end; its exit as ChildProcess tells it. */
std::string runTool (const std::vector<std::string>& command, const TemporaryHome& home, const char* log)
{
    ChildProcess tool (command, {}, home.file (log));
    if (! tool.waitForExit (std::chrono::seconds (120)))
        return "still running";
    return tool.ending();
}

/** The pedal as torvafuzz-snapshot draws it at a preset's values. */
juce::Image snapshotOf (const FactoryPresets::Preset& preset, const TemporaryHome& home)
{
    const auto v = FactoryPresets::valuesOf (preset);
    const auto file = home.file ("snapshot.png");
    juce::File (file).deleteFile();
    auto exactly = [] (const char* id, float value) {
        char text[64];
        std::snprintf (text, sizeof (text), "%s=%.9g", id, (double) value); // every bit of the float
        return std::string (text);
    };
    const auto ending = runTool ({ TORVAFUZZ_SNAPSHOT_TOOL, "-o", file, exactly ("gain", v.gain), exactly ("bass", v.bass),
                                   exactly ("treble", v.treble), exactly ("level", v.level), exactly ("diodes", v.diodes), exactly ("on", v.on) },
                                 home, "snapshot.log");
    return ending == "exit 0" ? juce::ImageFileFormat::loadFrom (juce::File (file)) : juce::Image();
}

/** Pixels of the window's pedal that differ from the image by more than the edges of shapes
    may round to on screen and in an image (both are JUCE's software renderer, but the screen's
    pixels are not premultiplied): a knob a step away moves far more. */
int pedalDifference (const juce::Image& window, const juce::Image& pedal)
{
    if (! window.isValid() || ! pedal.isValid() || pedal.getWidth() != windowWidth || pedal.getHeight() != pedalHeight)
        return -1;
    int differing = 0;
    for (int y = 0; y < pedalHeight; ++y)
        for (int x = 0; x < windowWidth; ++x)
        {
            const auto a = window.getPixelAt (x, pedalTop + y), b = pedal.getPixelAt (x, y);
            const int most = std::max ({ std::abs (a.getRed() - b.getRed()), std::abs (a.getGreen() - b.getGreen()),
                                         std::abs (a.getBlue() - b.getBlue()) });
            differing += most > 40 ? 1 : 0;
        }
    return differing;
}

juce::String quoted (const char* name) { return juce::String::fromUTF8 ("\xc2\xab") + juce::String::fromUTF8 (name) + juce::String::fromUTF8 ("\xc2\xbb"); }
std::string presetLine (const char* name) { return ("TorvaFuzz: preset " + quoted (name)).toStdString(); }

/** The values a VST3 host finds after loading a preset file into the built bundle, once its
    message loop has brought them (or has waited long enough for the expected ones). */
std::vector<float> valuesAfterLoading (const juce::File& presetFile, const std::vector<float>& expected)
{
    juce::MemoryBlock data;
    auto plugin = TorvaFuzzHostTest::loadPlugin();
    if (plugin == nullptr || ! presetFile.loadFileAsData (data))
        return {};
    struct Calls : juce::ExtensionsVisitor
    {
        void visitVST3Client (const VST3Client& client) override { loaded = client.setPreset (data); }
        juce::MemoryBlock data;
        bool loaded = false;
    } calls;
    calls.data = data;
    plugin->getExtensions (calls);
    if (! calls.loaded)
        return {};
    auto values = [&] {
        std::vector<float> v;
        for (int i = 0; i < 6; ++i)
            v.push_back (plugin->getParameters()[i]->getValue());
        return v;
    };
    TorvaFuzzHostTest::dispatchUntil ([&] { return values() == expected; });
    return values();
}

/** The app with the focus on its window, ready for the keyboard. */
bool focus (VirtualScreen& screen, ChildProcess& app) { return waitUntilShown (screen, app) && screen.click ("TorvaFuzz", 600, 16); }
} // namespace

TEST (AppPresets, EachFactoryPresetShowsInThePedalAndASavedPresetIsFoundAgainAndLoadsInAVst3Host)
{
    TemporaryHome home;
    VirtualScreen screen (home.file ("xvfb.log"));
    ASSERT_TRUE (screen.isOpen()) << "Xvfb did not start";
    const auto folder = home.folder.getChildFile (".vst3/presets/Lorenzo Brambati/TorvaFuzz");
    ASSERT_TRUE (folder.createDirectory());
    folder.getChildFile ("rotto.vstpreset").replaceWithText ("not a preset");

    auto app = startApp (screen.name(), home, uniqueName ("torvafuzz-none"), false);
    ASSERT_TRUE (waitForOutput (*app, presetLine ("Predefinito"))) << app->output();
    ASSERT_TRUE (focus (screen, *app));

    // Ctrl+PageDown walks the menu: every factory preset in turn, drawn in the pedal as the
    // snapshot tool draws the editor at its values.
    for (size_t i = 1; i < FactoryPresets::all.size(); ++i)
    {
        const auto& preset = FactoryPresets::all[i];
        SCOPED_TRACE (preset.name);
        ASSERT_TRUE (screen.key ("ctrl+Next"));
        ASSERT_TRUE (waitForOutput (*app, presetLine (preset.name))) << app->output();
        const auto expected = snapshotOf (preset, home);
        ASSERT_TRUE (expected.isValid());
        int difference = -1;
        juce::Image shown;
        EXPECT_TRUE (waitFor ([&] {
            shown = captureAppWindow (screen, *app, [] (const juce::Image& shot) { return shot.isValid(); });
            difference = pedalDifference (shown, expected);
            return difference == 0;
        }, std::chrono::seconds (60))) << difference << " pixels differ";
        EXPECT_GT (pedalDifference (shown, snapshotOf (FactoryPresets::all[i - 1], home)), 500) << "the previous preset looks otherwise";
    }
    EXPECT_NE (app->output().find ("TorvaFuzz: preset " + quoted ("rotto").toStdString() + " ignorato: non \xc3\xa8 un file .vstpreset"),
               std::string::npos) << app->output();

    // Salva come… (Ctrl+Shift+S) with a name of the player's own, typed over the one offered.
    const char* const saveAs = "Salva come\xe2\x80\xa6";
    ASSERT_TRUE (screen.key ("ctrl+shift+s"));
    ASSERT_TRUE (waitFor ([&] { return screen.hasWindow (saveAs); }, std::chrono::seconds (30)));
    ASSERT_TRUE (screen.hover (saveAs, 20, 10) && screen.type ("mio suono") && screen.key ("Return"));
    const auto saved = folder.getChildFile ("mio suono.vstpreset");
    ASSERT_TRUE (waitForOutput (*app, "TorvaFuzz: salvato in " + saved.getFullPathName().toStdString())) << app->output();
    ASSERT_TRUE (saved.existsAsFile());
    const auto bytes = saved.getSize();

    // The same name again: the app asks, and Escape leaves the file as it was.
    ASSERT_TRUE (focus (screen, *app) && screen.key ("ctrl+shift+s"));
    ASSERT_TRUE (waitFor ([&] { return screen.hasWindow (saveAs); }, std::chrono::seconds (30)));
    ASSERT_TRUE (screen.hover (saveAs, 20, 10) && screen.key ("Return"));
    ASSERT_TRUE (waitFor ([&] { return screen.hasWindow ("Sovrascrivere?"); }, std::chrono::seconds (30))) << app->output();
    ASSERT_TRUE (screen.hover ("Sovrascrivere?", 20, 10) && screen.key ("Escape"));
    EXPECT_TRUE (waitForOutput (*app, "rimasto com'era")) << app->output();
    EXPECT_EQ (saved.getSize(), bytes);
    EXPECT_TRUE (app->stop());
    EXPECT_EQ (app->ending(), "exit 0") << app->output();

    // At the next start the preset comes back, and the menu finds it after the factory ones.
    auto again = startApp (screen.name(), home, uniqueName ("torvafuzz-none"), false, "again.log");
    ASSERT_TRUE (waitForOutput (*again, presetLine ("mio suono"))) << again->output();
    EXPECT_EQ (again->output().find ("(modificato)"), std::string::npos) << again->output();
    ASSERT_TRUE (focus (screen, *again));
    ASSERT_TRUE (screen.key ("ctrl+Next"));
    ASSERT_TRUE (waitForOutput (*again, presetLine ("Predefinito"))) << again->output();
    ASSERT_TRUE (screen.key ("ctrl+Prior"));
    EXPECT_TRUE (waitForOutput (*again, presetLine ("mio suono"), std::chrono::seconds (30), 2)) << again->output();
    EXPECT_TRUE (again->stop());

    // A VST3 host finds in the file the values of the preset it was saved from.
    const auto v = FactoryPresets::valuesOf (FactoryPresets::all.back());
    const std::vector<float> expected { v.gain, v.bass, v.treble, v.level, v.diodes, v.on };
    EXPECT_EQ (valuesAfterLoading (saved, expected), expected);
}

TEST (AppRig, TheTunerFindsTheNoteTheMetersShowTheLevelsAndTheClipAndTuningMutesTheOutput)
{
    AppOnJack run ("torvafuzz-rig-");
    ASSERT_EQ (run.start(), "");
    auto& screen = run.screen;
    auto& app = run.app;
    ASSERT_TRUE (waitUntilShown (screen, *app));

    // A2 at -6 dBFS for eight seconds, its last period at full scale.
    juce::AudioBuffer<float> a2 (2, (int) (8 * sampleRate));
    for (int i = 0; i < a2.getNumSamples(); ++i)
        for (int c = 0; c < 2; ++c)
            a2.setSample (c, i, i >= a2.getNumSamples() - period ? 1.0f
                                                                   : 0.5f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 110.0 * i / sampleRate));
    LoopbackClient loop (a2, a2.getNumSamples());
    ASSERT_TRUE (loop.isOpen());
    ASSERT_TRUE (loop.connectThrough ("TorvaFuzz"));
    std::thread playing ([&] { loop.take(); });

    juce::Image shot;
    const bool tuned = waitFor ([&] {
        shot = captureAppWindow (screen, *app, [] (const juce::Image& i) { return i.isValid(); });
        return shot.getHeight() > statusBarTop && shot.getPixelAt (tunerCentreX, tunerStripY) == juce::Colour (inTune)
               && shot.getPixelAt (meterX (-12.0), meterY (0)) == juce::Colour (meterRms)
               && shot.getPixelAt (meterX (-3.0), meterY (0)) == juce::Colour (meterBar)
               && shot.getPixelAt (meterX (-40.0), meterY (2)) != juce::Colour (meterBar);
    }, std::chrono::seconds (60));
    EXPECT_TRUE (tuned) << "the needle in tune at the centre, the input's RMS past -12 dB and short of -3 dB, the output lit";
    EXPECT_EQ (shot.getPixelAt (clipX, clipY (0)), juce::Colour (clipDark)) << "no clip at -6 dBFS";
    saveScreenshot (shot, "standalone-rig.png");

    // Muto per accordare: the output falls silent, and the tuner goes on hearing the input.
    ASSERT_TRUE (screen.click ("TorvaFuzz", 280, rigPanelTop + 75));
    EXPECT_TRUE (waitFor ([&] {
        shot = captureAppWindow (screen, *app, [] (const juce::Image& i) { return i.isValid(); });
        return shot.getPixelAt (meterX (-50.0), meterY (2)) == juce::Colour (meterBar);
    }, std::chrono::seconds (60))) << "the output meter fell to the floor";
    EXPECT_EQ (shot.getPixelAt (tunerCentreX, tunerStripY), juce::Colour (inTune));
    EXPECT_EQ (shot.getPixelAt (meterX (-12.0), meterY (0)), juce::Colour (meterRms));

    // The last period reaches full scale: the input's clip light comes on.
    EXPECT_TRUE (waitFor ([&] {
        return captureAppWindow (screen, *app, [] (const juce::Image& i) { return i.isValid(); }).getPixelAt (clipX, clipY (0)) == juce::Colour (clipLit);
    }, std::chrono::seconds (60)));
    playing.join();
    EXPECT_TRUE (app->stop());
    EXPECT_EQ (app->ending(), "exit 0") << app->output();
}

TEST (AppTakes, ThreeSecondsOfClicksAreRecordedAsPlayedWithTheDryInputAndATakeEndsWhole)
{
    AppOnJack run ("torvafuzz-take-");
    // The dry input is recorded too (off unless asked, as here in the settings).
    ASSERT_TRUE (run.home.writeSettings ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PROPERTIES>\n"
                                         "  <VALUE name=\"takeDryInput\" val=\"1\"/>\n</PROPERTIES>\n"));
    ASSERT_EQ (run.start(), "");
    auto& screen = run.screen;
    auto& app = run.app;
    ASSERT_TRUE (focus (screen, *app));

    // Twelve clicks, a quarter of a second apart.
    const int quarter = (int) sampleRate / 4, clicks = 12;
    juce::AudioBuffer<float> clickTrack (2, clicks * quarter);
    clickTrack.clear();
    for (int k = 0; k < clicks; ++k)
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 48; ++i)
                clickTrack.setSample (c, k * quarter + i, 0.8f * (1.0f - (float) i / 48.0f));
    LoopbackClient loop (clickTrack, clickTrack.getNumSamples() + quarter);
    ASSERT_TRUE (loop.connectThrough ("TorvaFuzz"));

    ASSERT_TRUE (screen.key ("ctrl+r"));
    ASSERT_TRUE (waitForOutput (*app, "TorvaFuzz: registro in ")) << app->output();
    loop.take();
    ASSERT_TRUE (screen.key ("ctrl+r"));
    ASSERT_TRUE (waitForOutput (*app, "TorvaFuzz: registrato ")) << app->output();

    const auto folder = run.home.folder.getChildFile ("Music/TorvaFuzz");
    const auto takes = folder.findChildFiles (juce::File::findFiles, false, "TorvaFuzz *.wav");
    ASSERT_EQ (takes.size(), 2) << app->output();
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    auto read = [&] (const juce::File& file) {
        juce::AudioBuffer<float> audio;
        std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
        if (reader != nullptr && reader->sampleRate == sampleRate && reader->numChannels == 2 && reader->bitsPerSample == 24)
        {
            audio.setSize (2, (int) reader->lengthInSamples);
            reader->read (&audio, 0, audio.getNumSamples(), 0, true, true);
        }
        return audio;
    };
    // Each file against what it should hold, aligned on the first click: within the 24-bit step
    // over the whole take.
    auto worstDifference = [] (const juce::AudioBuffer<float>& file, const juce::AudioBuffer<float>& expected, int& compared) {
        const int inFile = firstAbove (file, 1e-3f), inExpected = firstAbove (expected, 1e-3f);
        float worst = inFile < 0 || inExpected < 0 ? 1.0f : 0.0f;
        compared = 0;
        for (int i = 0; inFile >= 0 && inExpected >= 0 && inFile + i < file.getNumSamples() && inExpected + i < expected.getNumSamples(); ++i, ++compared)
            for (int c = 0; c < 2; ++c)
                worst = std::max (worst, std::abs (file.getSample (c, inFile + i) - expected.getSample (c, inExpected + i)));
        return worst;
    };
    const auto dryFile = takes[0].getFileName().contains ("(ingresso)") ? takes[0] : takes[1];
    const auto wetFile = dryFile == takes[0] ? takes[1] : takes[0];
    const auto wet = read (wetFile), dry = read (dryFile);
    ASSERT_GT (wet.getNumSamples(), 0) << wetFile.getFullPathName();
    ASSERT_GT (dry.getNumSamples(), 0) << dryFile.getFullPathName();
    int compared = 0;
    // The take holds what the app played out (as the test client recorded it), the dry file the
    // clicks that went in.
    EXPECT_LE (worstDifference (wet, loop.recording, compared), 1.0f / 8388608.0f);
    EXPECT_GE (compared, (clicks - 1) * quarter);
    EXPECT_LE (worstDifference (dry, clickTrack, compared), 1.0f / 8388608.0f);
    EXPECT_GE (compared, (clicks - 1) * quarter);
    const int inTake = firstAbove (wet, 1e-3f);
    int heard = 0;
    for (int k = 0; k < clicks; ++k)
        heard += inTake + k * quarter + 200 < wet.getNumSamples() && wet.getMagnitude (0, inTake + k * quarter, 200) > 1e-2f ? 1 : 0;
    EXPECT_EQ (heard, clicks);

    // A take running when the app is told to end (SIGTERM, as from a terminal) is finished
    // whole: its header declares every frame the file holds.
    ASSERT_TRUE (screen.key ("ctrl+r"));
    ASSERT_TRUE (waitForOutput (*app, "TorvaFuzz: registro in ", std::chrono::seconds (30), 2)) << app->output();
    loop.take();
    EXPECT_TRUE (app->stop());
    EXPECT_EQ (app->ending(), "exit 0") << app->output();
    for (const auto& file : folder.findChildFiles (juce::File::findFiles, false, "TorvaFuzz *.wav"))
    {
        SCOPED_TRACE (file.getFileName());
        juce::MemoryBlock bytes;
        ASSERT_TRUE (file.loadFileAsData (bytes));
        const auto text = std::string (static_cast<const char*> (bytes.getData()), bytes.getSize());
        const auto data = text.find ("data", 12);
        ASSERT_NE (data, std::string::npos);
        const auto declared = juce::ByteOrder::littleEndianInt (static_cast<const char*> (bytes.getData()) + data + 4);
        EXPECT_GT (declared, 0u);
        EXPECT_EQ ((size_t) declared, bytes.getSize() - data - 8) << "the data chunk's length is the rest of the file";
    }
}

TEST (AppFilePlayer, ADiFilePlaysThroughThePedalAsTheRendererRendersIt)
{
    AppOnJack run ("torvafuzz-play-");
    const auto& home = run.home;

    // The DI: a second of silence, so the renderer's pedal has settled as the running app's has,
    // then the guitar.
    const int lead = (int) sampleRate, length = 24000;
    juce::AudioBuffer<float> di (2, lead + length);
    di.clear();
    const auto guitar = guitarSignal (length);
    for (int c = 0; c < 2; ++c)
        di.copyFrom (c, lead, guitar, c, 0, length);
    const juce::File diFile (home.file ("di.wav")), rendered (home.file ("rendered.wav"));
    {
        std::unique_ptr<juce::AudioFormatWriter> writer (
            juce::WavAudioFormat().createWriterFor (new juce::FileOutputStream (diFile), sampleRate, 2, 32, {}, 0));
        ASSERT_NE (writer, nullptr);
        writer->writeFromAudioSampleBuffer (di, 0, di.getNumSamples());
    }
    ASSERT_EQ (runTool ({ TORVAFUZZ_RENDER_TOOL, "--plugin", TORVAFUZZ_VST3_PATH, "--format", "float32", "--block", std::to_string (period),
                          diFile.getFullPathName().toStdString(), "-o", rendered.getFullPathName().toStdString() },
                        home, "render.log"),
               "exit 0");
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (rendered));
    ASSERT_NE (reader, nullptr);
    juce::AudioBuffer<float> reference (2, (int) reader->lengthInSamples);
    reader->read (&reference, 0, reference.getNumSamples(), 0, true, true);
    const int inReference = firstAbove (reference, 1e-3f);
    ASSERT_GT (inReference, lead / 2) << "the guitar, not the silence before it";

    ASSERT_EQ (run.start ({ diFile.getFullPathName().toStdString() }), "");
    auto& screen = run.screen;
    auto& app = run.app;
    ASSERT_TRUE (waitForOutput (*app, "TorvaFuzz: file pronto: " + diFile.getFullPathName().toStdString())) << app->output();
    ASSERT_TRUE (focus (screen, *app));

    // Nothing comes in from outside: the file is the input. A take that differs (the server
    // missed a period of it) is played again.
    juce::AudioBuffer<float> silence (2, 1);
    silence.clear();
    LoopbackClient loop (silence, di.getNumSamples() + 3 * lead);
    ASSERT_TRUE (loop.connectThrough ("TorvaFuzz"));
    float worst = 1.0f;
    int takes = 0;
    for (; worst > 1e-6f && takes < 6; ++takes)
    {
        std::thread recording ([&] { loop.take(); });
        std::this_thread::sleep_for (std::chrono::milliseconds (300));
        ASSERT_TRUE (screen.key ("ctrl+p"));
        recording.join();
        EXPECT_TRUE (waitForOutput (*app, "TorvaFuzz: suono di.wav", std::chrono::seconds (30), takes + 1)) << app->output();
        const int inRecording = firstAbove (loop.recording, 1e-3f);
        ASSERT_GE (inRecording, 0) << "nothing came out of the app";
        worst = 0.0f;
        for (int i = 0; i + inReference < reference.getNumSamples() && i + inRecording < loop.recording.getNumSamples(); ++i)
            for (int c = 0; c < 2; ++c)
                worst = std::max (worst, std::abs (loop.recording.getSample (c, inRecording + i) - reference.getSample (c, inReference + i)));
    }
    EXPECT_LE (worst, 1e-6f) << "after " << takes << " takes";
    std::printf ("A DI file played through the app on JACK: largest difference from torvafuzz-render's render %.3g (take %d)\n",
                 (double) worst, takes);
    EXPECT_TRUE (app->stop());
    EXPECT_EQ (app->ending(), "exit 0") << app->output();
}
