/*
 * Upper-cases a to z in UTF-16 text one code unit at a time, whatever the locale, so the text's
 * length never changes.
 */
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

void AppendUpperCaseInCLocale(QString& out, QStringView text)
{
    const qsizetype start = out.size();
    out.append(text);
    // Fetched after the append, which may move the buffer; start keeps what out already held
    // unchanged.
    QChar* c = out.data() + start;
    for (QChar* const end = out.data() + out.size(); c != end; ++c)
        *c = QChar(UpperInCLocale(c->unicode()));
}

} // namespace patchwell
