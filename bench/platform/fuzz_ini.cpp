// libFuzzer target for the INI reader and writer, in memory: no file is touched. The
// input is an INI file; a few bytes at its end choose a section, key and value to write.
// Checks: every name the reader lists can be looked up; the value written reads back; the
// write leaves every other value as it was. Built and run by
// scripts/fuzz.
#include "platform/PrivateProfile.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

using namespace patchwell;

namespace {

bool IsBlank(char c)
{
    return c == ' ' || c == '\t';
}

// Printable ASCII taken from the input, without the characters `refused` and without
// blanks at either end: text that a line of the file holds as it is.
QString Name(FuzzedDataProvider& input, const char* refused, const char* refusedFirst)
{
    std::string text = input.ConsumeRandomLengthString(24);
    std::string kept;
    for (char c : text) {
        if (c >= 0x20 && c < 0x7F && !std::strchr(refused, c))
            kept += c;
    }
    while (!kept.empty() && (IsBlank(kept.front()) || std::strchr(refusedFirst, kept.front())))
        kept.erase(kept.begin());
    while (!kept.empty() && IsBlank(kept.back()))
        kept.pop_back();
    return QString::fromLatin1(kept);
}

void Check(bool condition)
{
    if (!condition)
        __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzedDataProvider input(data, size);
    const QString section = Name(input, "", "");
    const QString key = Name(input, "=", ";[");
    const QString value = Name(input, "\"'", "");
    const std::string rest = input.ConsumeRemainingBytesAsString();
    const QByteArray bytes(rest.data(), static_cast<qsizetype>(rest.size()));

    const auto before = IniDocument::Parse(bytes);
    struct Entry
    {
        QString section;
        QString key;
        QString value;
    };
    std::vector<Entry> entries;
    const QStringList sections = before->SectionNames();
    Check(sections.size() == before->SectionCount());
    for (const QString& name : sections) {
        Check(before->HasSection(name));
        for (const QString& entry : before->KeyNames(name)) {
            const auto found = before->Value(name, entry);
            Check(found.has_value());
            const auto number = PrivateProfile::LeadingNumber(*found);
            Check(!number || *number >= 0);
            entries.push_back({name, entry, *found});
        }
    }

    const QByteArray written = PrivateProfile::WithValue(bytes, section, key, value);
    const auto after = IniDocument::Parse(written);
    Check(after->Value(section, key) == value);
    // A write that replaces the only line a Windows-1252 file held outside UTF-8 leaves a
    // UTF-8 file: the other values are then compared only when the text stayed ASCII.
    if (after->Encoding() != before->Encoding() && !written.isEmpty() &&
        std::any_of(written.begin(), written.end(), [](char c) { return (c & 0x80) != 0; }))
        return 0;

    // The names as the document folds them, to know which entry the write may change.
    const auto probe =
        IniDocument::Parse("[" + section.toLatin1() + "]\n" + key.toLatin1() + "=\n");
    const QString writtenSection = probe->SectionNames().value(0);
    const QString writtenKey = probe->KeyNames(section).value(0);
    for (const Entry& entry : entries) {
        if (entry.section != writtenSection || entry.key != writtenKey)
            Check(after->Value(entry.section, entry.key) == entry.value);
    }
    return 0;
}
