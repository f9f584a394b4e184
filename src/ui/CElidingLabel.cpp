#include "ui/CElidingLabel.h"

#include <QPainter>
#include <QStyle>
#include <QStyleOption>

using namespace Qt::StringLiterals;

namespace patchwell {

QString CElidingLabel::Elided(const QString& text, const QFontMetrics& metrics, int width)
{
    if (metrics.horizontalAdvance(text) <= width)
        return text;
    const QString ellipsis = u"..."_s;
    // Each word boundary, from the end, until what comes before it fits with the ellipsis.
    for (qsizetype space = text.lastIndexOf(u' '); space > 0;
         space = text.lastIndexOf(u' ', space - 1)) {
        QString head = text.left(space);
        while (head.endsWith(u',') || head.endsWith(u' ') || head.endsWith(u'.'))
            head.chop(1);
        if (!head.isEmpty() && metrics.horizontalAdvance(head + ellipsis) <= width)
            return head + ellipsis;
    }
    // A first word wider than the line: cut it, as nothing better can be done.
    return metrics.elidedText(text, Qt::ElideRight, width);
}

QString CElidingLabel::Shown() const
{
    return Elided(text(), fontMetrics(), contentsRect().width());
}

void CElidingLabel::paintEvent(QPaintEvent* event)
{
    const QString shown = Shown();
    if (shown == text()) {
        QLabel::paintEvent(event);
        return;
    }
    QPainter painter(this);
    QStyleOption option;
    option.initFrom(this);
    style()->drawItemText(&painter, contentsRect(), static_cast<int>(alignment()), option.palette,
                          isEnabled(), shown, foregroundRole());
}

} // namespace patchwell
