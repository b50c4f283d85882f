/*
 * Wraps a JUCE PropertiesFile whose path SettingsCheck judges first. A damaged file is renamed
 * aside with a time stamp, and an unreadable file, or a damaged one that will not move, turns
 * saving off for the run. While saving is on, a two-second timer calls beforeSaving and then
 * saveNow. saveNow writes only pending changes and reports a failing save on stderr once, until a
 * save succeeds again.
 */
#include "AppSettings.h"

#include <iostream>
#include <unistd.h>

namespace
{
// Both defaultFile and the constructor build their options here; with mayBeSaved false, doNotSave
// keeps JUCE from writing anything.
juce::PropertiesFile::Options propertiesOptions (bool mayBeSaved)
{
    juce::PropertiesFile::Options options;
    options.applicationName = "TorvaFuzz";
    options.filenameSuffix = ".settings";
    options.folderName = "~/.config";
    options.storageFormat = juce::PropertiesFile::storeAsXML;
    options.millisecondsBeforeSaving = -1; // the timer below saves, and hears when it fails
    options.doNotSave = ! mayBeSaved;
    return options;
}

/** Why a save failed, as far as the file system tells. */
juce::String whySaveFailed (const juce::File& file)
{
    if (file.isDirectory())
        return "a folder is in its place";
    auto folder = file.getParentDirectory();
    // Walks up to the nearest folder that exists, stopping at the root, which is its own parent,
    // so a missing chain of folders is judged by the first one present.
    while (! folder.exists() && folder != folder.getParentDirectory())
        folder = folder.getParentDirectory();
    if (! folder.isDirectory())
        return folder.getFullPathName() + " is not a folder";
    // access with W_OK tests the current user's write permission on that folder; nonzero means
    // refused.
    if (::access (folder.getFullPathName().toRawUTF8(), W_OK) != 0)
        return folder.getFullPathName() + " is read-only";
    return "the disk refused it";
}
} // namespace

juce::File AppSettings::defaultFile() { return propertiesOptions (true).getDefaultFile(); }

AppSettings::AppSettings (const juce::File& settingsFile) : file (settingsFile)
{
    const auto check = SettingsCheck::ofFile (file);
    const auto path = file.getFullPathName();

    if (check.verdict == SettingsCheck::Verdict::damaged)
    {
        const auto stamp = juce::Time::getCurrentTime().formatted ("%Y%m%d-%H%M%S");
        // getNonexistentSibling adds a suffix when that name is taken, so two files set aside in
        // the same second stay apart.
        const auto aside = file.getSiblingFile (file.getFileName() + ".damaged-" + stamp).getNonexistentSibling (false);
        if (file.moveFileTo (aside))
            notice (path + " could not be used (" + check.reason + "); it is kept as " + aside.getFileName()
                    + " and the app starts with the default settings");
        else
        {
            // Saving stays off so that the damaged file, still at the path, is never written over.
            mayBeSaved = false;
            notice (path + " could not be used (" + check.reason + ") nor moved aside; the app runs with the default "
                    "settings and leaves the file as it is");
        }
    }
    else if (check.verdict == SettingsCheck::Verdict::unreadable)
    {
        mayBeSaved = false;
        notice (path + " cannot be read (" + check.reason + "); the app runs with the default settings and leaves it as it is");
    }

    // An unreadable path is not handed to JUCE at all: its reader would block on a FIFO.
    properties = std::make_unique<juce::PropertiesFile> (mayBeSaved ? file : juce::File(), propertiesOptions (mayBeSaved));
    // With saving off no timer runs, so beforeSaving is never called.
    if (mayBeSaved)
        startTimer (2000);
}

AppSettings::~AppSettings() { stopTimer(); }

void AppSettings::timerCallback()
{
    if (beforeSaving != nullptr)
        beforeSaving();
    if (properties->needsToBeSaved())
        saveNow();
}

void AppSettings::saveNow()
{
    if (! mayBeSaved || ! properties->needsToBeSaved())
        return;
    if (properties->save()) // a failed save stays pending, and is tried again
    {
        // Clearing the flag lets a later failure be reported again.
        saveFailureReported = false;
        return;
    }
    if (! saveFailureReported)
        notice ("cannot save the settings to " + file.getFullPathName() + ": " + whySaveFailed (file));
    saveFailureReported = true;
}

void AppSettings::notice (const juce::String& text) { std::cerr << "TorvaFuzz: " << text << std::endl; }
