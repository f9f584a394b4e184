#include "model/PatchId.h"

#include "model/PackageRecord.h"
#include "platform/Sha256.h"

namespace patchwell {

PatchId PatchId::Of(const PackageRow& row)
{
    // A cryptographic digest, so that a catalogue cannot be written to give another
    // package the id a script asked for.
    Sha256 digest;
    bool first = true;
    for (const QString* text : {&row.osBit, &row.osVersion, &row.kbArticle, &row.url}) {
        if (!first)
            digest.Add("\x1f", 1);
        first = false;
        const QByteArray bytes = text->toUtf8();
        digest.Add(bytes.constData(), static_cast<std::size_t>(bytes.size()));
    }
    const std::optional<PatchId> id = FromText(QString::fromLatin1(digest.HexDigest().left(16)));
    // Never the null id: that one stands for no patch.
    return id && !id->IsNull() ? *id : PatchId(1);
}

std::optional<PatchId> PatchId::FromText(QStringView text)
{
    if (text.size() != 16)
        return std::nullopt;
    std::uint64_t value = 0;
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        int digit = -1;
        if (u >= u'0' && u <= u'9')
            digit = u - u'0';
        else if (u >= u'a' && u <= u'f')
            digit = u - u'a' + 10;
        else if (u >= u'A' && u <= u'F')
            digit = u - u'A' + 10;
        if (digit < 0)
            return std::nullopt;
        value = (value << 4) | static_cast<std::uint64_t>(digit);
    }
    return PatchId(value);
}

QString PatchId::ToText() const
{
    return QStringLiteral("%1").arg(m_value, 16, 16, QLatin1Char('0'));
}

} // namespace patchwell
