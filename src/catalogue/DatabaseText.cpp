#include "catalogue/DatabaseText.h"

#include "platform/EightBitText.h"
#include "platform/SafeFolder.h"

#include <algorithm>

namespace patchwell {

std::optional<DatabaseText> DatabaseText::Read(const QString& path)
{
    const auto bytes = ReadOwnFileAt(path);
    if (!bytes || !*bytes)
        return std::nullopt;
    return FromBytes(**bytes);
}

DatabaseText DatabaseText::FromBytes(QByteArrayView bytes)
{
    DatabaseText text;
    text.m_text = DecodeEightBit(bytes);
    return text;
}

std::vector<int> PresentNumberedKeys(const IniDocument& document, QStringView section,
                                     QStringView prefix, int count)
{
    std::vector<int> numbers;
    const QStringList keys = document.KeyNames(section);
    for (const QString& key : keys) {
        if (!key.startsWith(prefix, Qt::CaseInsensitive))
            continue;
        const QStringView digits = QStringView(key).sliced(prefix.size());
        // Only the spelling QString::number gives: "01" or "+1" is not key 1.
        if (digits.isEmpty() || digits.front() == u'0' ||
            !std::all_of(digits.begin(), digits.end(),
                         [](QChar c) { return c >= u'0' && c <= u'9'; }))
            continue;
        bool ok = false;
        const qint64 number = digits.toLongLong(&ok);
        // A number too long for 64 bits fails to convert and is left out, and the limit makes the
        // cast to int lossless. With a count of 3, the keys "P10", "P2" and "P1" give 1 and 2.
        if (ok && number <= count)
            numbers.push_back(static_cast<int>(number));
    }
    std::sort(numbers.begin(), numbers.end());
    return numbers;
}

} // namespace patchwell
