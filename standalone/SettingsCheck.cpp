#include "SettingsCheck.h"

#include "XmlGate.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
using Verdict = SettingsCheck::Verdict;

SettingsCheck judged (Verdict v, const juce::String& reason = {}) { return { v, reason }; }

/** JUCE saves a block as "<byte count>.<its 6-bit characters>" and sizes the block it decodes
    into from the count alone, so the count must be plain digits and agree with the characters. */
bool isWholeSavedBlock (const char* text)
{
    static constexpr const char* alphabet = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+";
    const char* dot = std::strchr (text, '.');
    if (dot == nullptr || dot == text || dot - text > 7)
        return false;
    juce::int64 bytes = 0;
    for (const char* d = text; d < dot; ++d)
    {
        if (*d < '0' || *d > '9')
            return false;
        bytes = bytes * 10 + (*d - '0');
    }
    if (bytes > SettingsCheck::maxStateBytes)
        return false;
    const auto characters = std::strlen (dot + 1);
    return std::strspn (dot + 1, alphabet) == characters && (juce::int64) characters == (bytes * 8 + 5) / 6;
}

/** The root JUCE's properties file writes, and its pedal state; values holding documents are
    checked by the gate itself. */
std::string checkElement (int depth, const char* tag, const char** attributes)
{
    if (depth == 1)
        return std::strcmp (tag, "PROPERTIES") == 0 ? std::string() : "a <" + std::string (tag) + "> document, not settings";
    if (depth != 2)
        return {};
    const char* name = "";
    for (const char** a = attributes; a[0] != nullptr; a += 2)
        if (std::strcmp (a[0], "name") == 0)
            name = a[1];
    for (const char** a = attributes; a[0] != nullptr; a += 2)
        if (std::strcmp (a[0], "val") == 0 && std::strcmp (name, "filterState") == 0 && ! isWholeSavedBlock (a[1]))
            return "a pedal state that is not a whole saved block";
    return {};
}
} // namespace

SettingsCheck SettingsCheck::ofText (const char* data, size_t size)
{
    const auto why = XmlGate::check (data, size, { (size_t) maxBytes, maxDepth }, checkElement);
    return why.empty() ? judged (Verdict::fine) : judged (Verdict::damaged, juce::String::fromUTF8 (why.data(), (int) why.size()));
}

SettingsCheck SettingsCheck::ofFile (const juce::File& file)
{
    const auto path = file.getFullPathName().toStdString();
    struct stat info {};
    if (::stat (path.c_str(), &info) != 0)
        return errno == ENOENT || errno == ENOTDIR ? judged (Verdict::missing)
                                                   : judged (Verdict::unreadable, std::strerror (errno));
    if (! S_ISREG (info.st_mode))
        return judged (Verdict::unreadable, S_ISDIR (info.st_mode) ? "a folder is in its place" : "not a regular file");

    // Non-blocking, so that a FIFO put there after the look above cannot hold the start up.
    const int fd = ::open (path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return judged (Verdict::unreadable, std::strerror (errno));
    std::vector<char> bytes;
    bool regular = ::fstat (fd, &info) == 0 && S_ISREG (info.st_mode);
    int readError = 0;
    while (regular && (juce::int64) bytes.size() <= maxBytes)
    {
        char chunk[65536];
        const auto n = ::read (fd, chunk, sizeof (chunk));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            readError = errno;
        if (n <= 0)
            break;
        bytes.insert (bytes.end(), chunk, chunk + n);
    }
    ::close (fd);
    if (! regular)
        return judged (Verdict::unreadable, "not a regular file");
    if (readError != 0)
        return judged (Verdict::unreadable, std::strerror (readError));
    return ofText (bytes.data(), bytes.size());
}
