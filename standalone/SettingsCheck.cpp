#include "SettingsCheck.h"

#include <expat.h>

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

/** One expat pass over a document: at most maxDepth levels, no document type declaration (and
    with it no entities), and whatever each element asks of its attributes. */
class Scan
{
public:
    /** Called for every element with its depth (1 for the root) and its attributes, name and
        value in turn; an empty answer lets the scan go on. */
    using ElementCheck = std::function<juce::String (int depth, const char* tag, const char** attributes)>;

    static juce::String run (const char* data, size_t size, ElementCheck check)
    {
        Scan scan { std::move (check) };
        std::unique_ptr<XML_ParserStruct, decltype (&XML_ParserFree)> parser (XML_ParserCreate (nullptr), &XML_ParserFree);
        if (parser == nullptr)
            return "out of memory";
        scan.parser = parser.get();
        XML_SetUserData (scan.parser, &scan);
        XML_SetElementHandler (scan.parser, &Scan::start, &Scan::end);
        XML_SetStartDoctypeDeclHandler (scan.parser, &Scan::doctype);
        if (XML_Parse (scan.parser, data, (int) size, XML_TRUE) == XML_STATUS_ERROR && scan.problem.isEmpty())
            scan.problem = juce::String ("not well-formed XML (line ") + juce::String ((int) XML_GetCurrentLineNumber (scan.parser))
                           + ": " + XML_ErrorString (XML_GetErrorCode (scan.parser)) + ")";
        return scan.problem;
    }

private:
    explicit Scan (ElementCheck c) : check (std::move (c)) {}

    void stop (const juce::String& why)
    {
        if (problem.isEmpty())
            problem = why;
        XML_StopParser (parser, XML_FALSE);
    }

    static void XMLCALL start (void* self, const XML_Char* tag, const XML_Char** attributes)
    {
        auto& scan = *static_cast<Scan*> (self);
        if (++scan.depth > SettingsCheck::maxDepth)
            return scan.stop ("nested deeper than " + juce::String (SettingsCheck::maxDepth) + " levels");
        if (auto why = scan.check (scan.depth, tag, attributes); why.isNotEmpty())
            scan.stop (why);
    }

    static void XMLCALL end (void* self, const XML_Char*) { --static_cast<Scan*> (self)->depth; }

    static void XMLCALL doctype (void* self, const XML_Char*, const XML_Char*, const XML_Char*, int)
    {
        static_cast<Scan*> (self)->stop ("a document type declaration, which settings never have");
    }

    ElementCheck check;
    XML_Parser parser = nullptr;
    int depth = 0;
    juce::String problem;
};

/** A value JUCE may parse again as XML later (an attribute that holds a document). */
juce::String checkEmbeddedDocument (const char* value)
{
    while (*value == ' ' || *value == '\t' || *value == '\n' || *value == '\r')
        ++value;
    if (*value != '<')
        return {};
    const auto why = Scan::run (value, std::strlen (value), [] (int, const char*, const char**) { return juce::String(); });
    return why.isEmpty() ? juce::String() : "a value holding a document " + why;
}

juce::String checkElement (int depth, const char* tag, const char** attributes)
{
    if (depth == 1)
        return std::strcmp (tag, "PROPERTIES") == 0 ? juce::String() : "a <" + juce::String::fromUTF8 (tag) + "> document, not settings";
    if (depth != 2)
        return {};
    const char* name = "";
    for (const char** a = attributes; a[0] != nullptr; a += 2)
        if (std::strcmp (a[0], "name") == 0)
            name = a[1];
    for (const char** a = attributes; a[0] != nullptr; a += 2)
    {
        if (std::strcmp (a[0], "val") != 0)
            continue;
        if (std::strcmp (name, "filterState") == 0 && ! isWholeSavedBlock (a[1]))
            return "a pedal state that is not a whole saved block";
        if (auto why = checkEmbeddedDocument (a[1]); why.isNotEmpty())
            return why;
    }
    return {};
}
} // namespace

SettingsCheck SettingsCheck::ofText (const char* data, size_t size)
{
    if (size == 0)
        return judged (Verdict::damaged, "an empty file");
    if ((juce::int64) size > maxBytes)
        return judged (Verdict::damaged, "larger than " + juce::String (maxBytes / 1024) + " KB");
    const auto why = Scan::run (data, size, checkElement);
    return why.isEmpty() ? judged (Verdict::fine) : judged (Verdict::damaged, why);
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
