#include "catalogue/DatabaseText.h"

#include "platform/EightBitText.h"

#include <QFile>

#include <algorithm>
#include <limits>

namespace patchwell {

std::optional<DatabaseText> DatabaseText::Read(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return FromBytes(file.readAll());
}

DatabaseText DatabaseText::FromBytes(QByteArrayView bytes)
{
    DatabaseText text;
    text.m_text = DecodeEightBit(bytes);
    return text;
}

qint64 LargestNumberedKey(const DatabaseText& text, QStringView prefix)
{
    qint64 largest = 0;
    text.ForEachLine([&](QStringView line) {
        line = line.trimmed();
        if (!line.startsWith(prefix, Qt::CaseInsensitive))
            return true;
        line = line.sliced(prefix.size());
        qsizetype digits = 0;
        while (digits < line.size() && line[digits] >= u'0' && line[digits] <= u'9')
            ++digits;
        if (digits == 0 || !line.sliced(digits).trimmed().startsWith(u'='))
            return true;
        bool ok = false;
        const qint64 number = line.first(digits).toLongLong(&ok);
        largest = ok ? std::max(largest, number) : std::numeric_limits<qint64>::max();
        return true;
    });
    return largest;
}

} // namespace patchwell
