// The app's settings file as a user's machine may hold it: damaged, enormous, unreadable, of the
// wrong kind, or impossible to save.
#include "AppHarness.h"
#include "SettingsCheck.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace
{
using Verdict = SettingsCheck::Verdict;

/** A settings document as JUCE writes it, with a pedal state and an audio set-up. */
std::string settingsDocument (const std::string& state)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n\n<PROPERTIES>\n"
           "  <VALUE name=\"filterState\" val=\"" + state + "\"/>\n"
           "  <VALUE name=\"audioSetup\">\n    <DEVICESETUP deviceType=\"JACK\" audioOutputDeviceName=\"system\"/>\n  </VALUE>\n"
           "  <VALUE name=\"shouldMuteInput\" val=\"0\"/>\n</PROPERTIES>\n";
}

std::string savedBlock (size_t bytes)
{
    juce::MemoryBlock block (bytes);
    for (size_t i = 0; i < bytes; ++i)
        block[i] = (char) (i * 37);
    return block.toBase64Encoding().toStdString();
}

std::string nested (int levels)
{
    std::string text = "<PROPERTIES>";
    for (int i = 0; i < levels; ++i)
        text += "<a>";
    for (int i = 0; i < levels; ++i)
        text += "</a>";
    return text + "</PROPERTIES>";
}

/** Settings whose audio set-up value holds a document `levels` deep, escaped as JUCE writes it. */
std::string valueHolding (int levels)
{
    const auto document = juce::String (nested (levels - 1)).replace ("<", "&lt;").replace (">", "&gt;");
    return "<PROPERTIES><VALUE name=\"filterState\" val=\"0.\"/><VALUE name=\"audioSetup\" val=\"" + document.toStdString()
           + "\"/></PROPERTIES>";
}

SettingsCheck checkText (const std::string& text) { return SettingsCheck::ofText (text.data(), text.size()); }

/** The app started in the home, until its status line shows; stopped by SIGTERM. */
struct AppRun
{
    std::string output, ending;
};

AppRun runApp (const VirtualScreen& screen, const TemporaryHome& home)
{
    auto app = startApp (screen.name(), home, uniqueName ("torvafuzz-none"), false);
    waitForOutput (*app, "TorvaFuzz: Nessun dispositivo audio");
    const bool running = app->isRunning();
    app->stop();
    return { app->output(), running ? app->ending() : "died: " + app->ending() };
}

juce::Array<juce::File> setAside (const TemporaryHome& home)
{
    return home.settings().getParentDirectory().findChildFiles (juce::File::findFiles, false, "TorvaFuzz.settings.damaged-*");
}
} // namespace

TEST (SettingsCheck, LetsThroughOnlyWhatJucesReaderTakesSafely)
{
    const std::string good = settingsDocument (savedBlock (300));
    const std::string longName = "<?xml version=\"1.0\"?><PROPERTIES><VALUE name=\"filterState\" val=\"";
    struct Case
    {
        const char* what;
        std::string text;
        Verdict verdict;
    };
    const Case cases[] {
        { "as JUCE writes it", good, Verdict::fine },
        { "an empty pedal state", settingsDocument ("0."), Verdict::fine },
        { "31 levels inside the root", nested (31), Verdict::fine },
        { "32 levels inside the root", nested (32), Verdict::damaged },
        { "100,000 levels", nested (100000), Verdict::damaged },
        { "empty", "", Verdict::damaged },
        { "truncated", good.substr (0, good.size() / 2), Verdict::damaged },
        { "not XML", "TorvaFuzz settings\n", Verdict::damaged },
        { "JUCE's binary settings", std::string ("PROP\x01\0\0\0", 8), Verdict::damaged },
        { "another document", "<html><body/></html>", Verdict::damaged },
        { "a document type with entities",
          "<!DOCTYPE PROPERTIES [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;\">]><PROPERTIES/>", Verdict::damaged },
        { "larger than 1 MB", "<PROPERTIES>" + std::string (1 << 20, ' ') + "</PROPERTIES>", Verdict::damaged },
        { "state of length -1", settingsDocument ("-1." + savedBlock (3).substr (2)), Verdict::damaged },
        { "state of length -2147483648", settingsDocument ("-2147483648.AAAA"), Verdict::damaged },
        { "state of length 4294967295", settingsDocument ("4294967295.AAAA"), Verdict::damaged },
        { "state of length 2147483647", settingsDocument ("2147483647.AAAA"), Verdict::damaged },
        { "state longer than its characters", settingsDocument ("301" + savedBlock (300).substr (3)), Verdict::damaged },
        { "state with a foreign character", settingsDocument ("3.AB=D"), Verdict::damaged },
        { "state without a length", settingsDocument (".ABCD"), Verdict::damaged },
        { "a value holding a deep document", valueHolding (40), Verdict::damaged },
        // A value's document counts its levels on from the element that holds it (level 2).
        { "a value holding 30 levels", valueHolding (30), Verdict::fine },
        { "a value holding 31 levels", valueHolding (31), Verdict::damaged },
        { "a value holding broken XML", longName + "0.\"/><VALUE name=\"audioSetup\" val=\"&lt;a\"/></PROPERTIES>", Verdict::damaged },
    };
    for (const auto& c : cases)
    {
        const auto check = checkText (c.text);
        EXPECT_EQ (check.verdict, c.verdict) << c.what << ": " << check.reason;
        EXPECT_EQ (check.reason.isEmpty(), c.verdict == Verdict::fine) << c.what;
        EXPECT_FALSE (check.reason.containsAnyOf ("\r\n")) << c.what;
    }

    // Files: none yet, or a path that cannot be read without harm.
    TemporaryHome home;
    EXPECT_EQ (SettingsCheck::ofFile (home.settings()).verdict, Verdict::missing);
    EXPECT_EQ (SettingsCheck::ofFile (home.folder.getChildFile ("file/below/a/file")).verdict, Verdict::missing);
    EXPECT_TRUE (home.writeSettings (good));
    EXPECT_EQ (SettingsCheck::ofFile (home.settings()).verdict, Verdict::fine);
    home.settings().deleteFile();
    ASSERT_EQ (mkfifo (home.settings().getFullPathName().toRawUTF8(), 0644), 0);
    EXPECT_EQ (SettingsCheck::ofFile (home.settings()).verdict, Verdict::unreadable);
    home.settings().deleteFile();
    home.settings().createDirectory();
    EXPECT_EQ (SettingsCheck::ofFile (home.settings()).verdict, Verdict::unreadable);
    EXPECT_EQ (SettingsCheck::ofFile (juce::File ("/dev/zero")).verdict, Verdict::unreadable);
}

// A state whose length reads -1 used to end the app in std::bad_alloc, and 100,000 levels in
// a stack overflow, on every start until the user found the file.
TEST (StandaloneApp, DamagedSettingsAreSetAsideAndTheAppStartsWithDefaults)
{
    TemporaryHome home;
    VirtualScreen screen (home.file ("xvfb.log"));
    ASSERT_TRUE (screen.isOpen()) << "Xvfb did not start";

    const std::pair<const char*, std::string> damaged[] {
        { "state of length -1", settingsDocument ("-1." + savedBlock (30).substr (3)) },
        { "100,000 levels", nested (100000) },
        { "larger than 1 MB", std::string (3 << 20, '<') },
    };
    for (const auto& [what, text] : damaged)
    {
        SCOPED_TRACE (what);
        home.settings().getParentDirectory().deleteRecursively();
        ASSERT_TRUE (home.writeSettings (text));

        const auto run = runApp (screen, home);
        EXPECT_EQ (run.ending, "exit 0") << run.output;
        EXPECT_EQ (countOf (run.output, "could not be used"), 1) << run.output;
        EXPECT_EQ (countOf (run.output, "TorvaFuzz: Nessun dispositivo audio"), 1) << run.output;
        const auto aside = setAside (home);
        ASSERT_EQ (aside.size(), 1);
        EXPECT_EQ (aside[0].loadFileAsString().toStdString(), text) << "the user's file is kept as it was";
        EXPECT_NE (run.output.find (aside[0].getFileName().toStdString()), std::string::npos) << run.output;
        // Saved afresh on closing, and read without a word the next time.
        EXPECT_EQ (SettingsCheck::ofFile (home.settings()).verdict, Verdict::fine);
        const auto again = runApp (screen, home);
        EXPECT_EQ (again.ending, "exit 0");
        EXPECT_EQ (countOf (again.output, "could not be used"), 0) << again.output;
    }
}

// A settings path the app cannot read is left as it is, and nothing is saved over it; a save
// that fails is reported once however often it is tried.
TEST (StandaloneApp, SettingsItCannotReadOrSaveAreLeftAloneAndReportedOnce)
{
    TemporaryHome home;
    VirtualScreen screen (home.file ("xvfb.log"));
    ASSERT_TRUE (screen.isOpen()) << "Xvfb did not start";
    const auto settings = home.settings();
    settings.getParentDirectory().createDirectory();

    // A FIFO at the path once held the start for good; a folder there cannot be saved to.
    ASSERT_EQ (mkfifo (settings.getFullPathName().toRawUTF8(), 0644), 0);
    auto run = runApp (screen, home);
    EXPECT_EQ (run.ending, "exit 0") << run.output;
    EXPECT_EQ (countOf (run.output, "cannot be read (not a regular file)"), 1) << run.output;
    struct stat info {};
    EXPECT_TRUE (stat (settings.getFullPathName().toRawUTF8(), &info) == 0 && S_ISFIFO (info.st_mode));
    settings.deleteFile();

    ASSERT_TRUE (settings.createDirectory());
    run = runApp (screen, home);
    EXPECT_EQ (run.ending, "exit 0") << run.output;
    EXPECT_EQ (countOf (run.output, "cannot be read (a folder is in its place)"), 1) << run.output;
    EXPECT_TRUE (settings.isDirectory());
    EXPECT_EQ (setAside (home).size(), 0);
    settings.deleteRecursively();

    // ~/.config is a file: the settings can be neither read nor saved. The mute is clicked on
    // and off, and every save fails.
    settings.getParentDirectory().deleteRecursively();
    ASSERT_TRUE (settings.getParentDirectory().replaceWithText ("not a folder"));
    auto app = startApp (screen.name(), home, uniqueName ("torvafuzz-none"), false);
    ASSERT_TRUE (waitForOutput (*app, "TorvaFuzz: Nessun dispositivo audio")) << app->output();
    const std::pair<const char*, int> clicks[] { { "ingresso muto", 1 }, { "TorvaFuzz: Nessun dispositivo audio", 2 } };
    for (const auto& [shown, times] : clicks)
    {
        ASSERT_TRUE (clickMute (screen, *app));
        EXPECT_TRUE (waitForOutput (*app, shown, std::chrono::seconds (60), times)) << app->output();
        std::this_thread::sleep_for (std::chrono::milliseconds (2500)); // past the next save
    }
    EXPECT_TRUE (app->stop());
    EXPECT_EQ (app->ending(), "exit 0");
    EXPECT_EQ (countOf (app->output(), "TorvaFuzz: cannot save the settings to " + settings.getFullPathName().toStdString()), 1)
        << app->output();
    EXPECT_EQ (settings.getParentDirectory().loadFileAsString(), "not a folder");
}
