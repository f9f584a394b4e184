#pragma once

#include "platform/PrivateProfile.h"

#include <QString>
#include <QStringView>
#include <optional>
#include <vector>

namespace patchwell {

// A plain database file as text: read whole, decoded (UTF-8 when valid, else
// Windows-1252) and walked line by line. Lines are never cut, whatever their length.
class DatabaseText
{
public:
    // nullopt when the file cannot be opened.
    static std::optional<DatabaseText> Read(const QString& path);
    static DatabaseText FromBytes(QByteArrayView bytes);

    // Calls visit(line) for every non-empty line, without its line end. LF, CR LF and a
    // lone CR all end a line, as they do for the INI reader of the same files. visit
    // returns false to stop the walk.
    template <typename Visit> void ForEachLine(Visit visit) const
    {
        const QStringView text(m_text);
        const qsizetype size = text.size();
        qsizetype start = 0;
        while (start < size) {
            qsizetype end = start;
            while (end < size && text[end] != u'\n' && text[end] != u'\r')
                ++end;
            if (end > start && !visit(text.sliced(start, end - start)))
                return;
            start = end + 1;
        }
    }

    const QString& Text() const { return m_text; }

private:
    QString m_text;
};

// The numbers n from 1 to count, ascending, for which the section holds a key
// "<prefix>n" (the prefix matched without regard to case): exactly the keys a walk of
// 1..count would find, however large the count or the numbers in the file.
std::vector<int> PresentNumberedKeys(const IniDocument& document, QStringView section,
                                     QStringView prefix, int count);

} // namespace patchwell
