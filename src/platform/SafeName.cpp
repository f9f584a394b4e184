#include "platform/SafeName.h"

#include <QFileInfo>

#include <optional>

#include <array>

namespace patchwell {
namespace {

constexpr qsizetype kMaxComponentBytes = 255;
constexpr qsizetype kMaxComponentUnits = 255;

bool IsRefusedCharacter(char16_t c)
{
    // A backslash is a separator where the tree is carried to.
    switch (c) {
    case u'/':
    case u'\\':
    case u'<':
    case u'>':
    case u':':
    case u'"':
    case u'|':
    case u'?':
    case u'*':
        return true;
    default:
        return c < 0x20 || (c >= 0x7F && c <= 0x9F);
    }
}

// CON, PRN, AUX, NUL, COMn and LPTn name devices on Windows whatever follows the first
// dot, and whatever blanks end the part before it.
bool IsDeviceName(QStringView text)
{
    QStringView base = text.left(text.indexOf(u'.'));
    while (!base.isEmpty() && base.back() == u' ')
        base.chop(1);
    static constexpr std::array<QStringView, 4> kDevices = {u"CON", u"PRN", u"AUX", u"NUL"};
    for (QStringView device : kDevices) {
        if (base.compare(device, Qt::CaseInsensitive) == 0)
            return true;
    }
    if (base.size() != 4)
        return false;
    const QStringView stem = base.left(3);
    if (stem.compare(u"COM", Qt::CaseInsensitive) != 0 &&
        stem.compare(u"LPT", Qt::CaseInsensitive) != 0)
        return false;
    const char16_t digit = base[3].unicode();
    // The superscript digits one to three count as well.
    return (digit >= u'1' && digit <= u'9') || digit == u'\u00B9' || digit == u'\u00B2' ||
           digit == u'\u00B3';
}

} // namespace

std::optional<QString> SafePathComponent(const QString& text)
{
    if (text.isEmpty() || text.size() > kMaxComponentUnits || !text.isValidUtf16())
        return std::nullopt;
    for (const QChar c : text) {
        if (IsRefusedCharacter(c.unicode()))
            return std::nullopt;
    }
    // Also refuses "." and "..".
    if (text.back() == u'.' || text.back() == u' ')
        return std::nullopt;
    if (IsDeviceName(text) || text.toUtf8().size() > kMaxComponentBytes)
        return std::nullopt;
    return text;
}

bool StaysInsideTree(const QString& root, const QStringList& components)
{
    // The root's canonical path is looked for only once a link is met: most trees hold
    // none, and resolving it costs a look-up of every folder above the root.
    std::optional<QString> canonicalRoot;
    QString path = root;
    for (const QString& component : components) {
        path += u'/' + component;
        const QFileInfo info(path);
        if (!info.isSymLink()) {
            if (!info.exists())
                return true; // nothing below a missing name exists either
            continue;
        }
        if (!canonicalRoot)
            canonicalRoot = QFileInfo(root).canonicalFilePath();
        if (canonicalRoot->isEmpty())
            return true;                                 // no tree, so nothing in it can be a link
        const QString target = info.canonicalFilePath(); // empty for a dangling link
        if (target != *canonicalRoot && !target.startsWith(*canonicalRoot + u'/'))
            return false;
    }
    return true;
}

} // namespace patchwell
