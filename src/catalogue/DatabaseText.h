#pragma once

#include <QString>
#include <QStringView>
#include <optional>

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

// The largest n of a "<prefix>n=" line anywhere in the text, the prefix matched without
// regard to case: no such key above it can be present, however large a count announces.
qint64 LargestNumberedKey(const DatabaseText& text, QStringView prefix = {});

} // namespace patchwell
