#include "platform/TextCase.h"

namespace patchwell {
namespace {

constexpr char16_t UpperInCLocale(char16_t c)
{
    return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - u'a' + u'A') : c;
}

} // namespace

QString UpperCaseInCLocale(QString text)
{
    for (QChar& c : text)
        c = QChar(UpperInCLocale(c.unicode()));
    return text;
}

bool UpperCasedContains(QStringView text, QStringView upperNeedle)
{
    const qsizetype needleSize = upperNeedle.size();
    if (needleSize == 0)
        return true;
    const qsizetype lastStart = text.size() - needleSize;
    if (lastStart < 0)
        return false;
    const char16_t* haystack = text.utf16();
    const char16_t* needle = upperNeedle.utf16();
    const char16_t first = needle[0];
    for (qsizetype start = 0; start <= lastStart; ++start) {
        if (UpperInCLocale(haystack[start]) != first)
            continue;
        qsizetype i = 1;
        while (i < needleSize && UpperInCLocale(haystack[start + i]) == needle[i])
            ++i;
        if (i == needleSize)
            return true;
    }
    return false;
}

} // namespace patchwell
