#include "catalogue/DatabaseText.h"

#include "platform/EightBitText.h"

#include <QFile>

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

} // namespace patchwell
