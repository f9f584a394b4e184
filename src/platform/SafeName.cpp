#include "platform/SafeName.h"

namespace patchwell {

std::optional<QString> SafePathComponent(const QString& text)
{
    constexpr qsizetype kMaxComponentBytes = 255;
    if (text.isEmpty() || text == u"." || text == u"..")
        return std::nullopt;
    for (const QChar c : text) {
        // A backslash is a separator where the tree is carried to.
        if (c == u'/' || c == u'\\' || c.unicode() < 0x20 || c.unicode() == 0x7F)
            return std::nullopt;
    }
    if (text.toUtf8().size() > kMaxComponentBytes)
        return std::nullopt;
    return text;
}

} // namespace patchwell
