#pragma once

#include <QFontMetrics>
#include <QLabel>

namespace patchwell {

// A one-line label that, when its text is wider than itself, shows it cut at a word with
// "..." rather than cut through a word by its edge. The text stays whole (text(), the
// tooltip, what a screen reader reads).
class CElidingLabel final : public QLabel
{
    Q_OBJECT
public:
    using QLabel::QLabel;

    // text as it fits width: whole, else its longest run of whole words and "...".
    static QString Elided(const QString& text, const QFontMetrics& metrics, int width);
    // What the label shows now.
    QString Shown() const;

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace patchwell
