/*
 * Lays out the small fixed-size About box from dialog units, with the application icon, two lines
 * of text and an OK button that accepts the dialog.
 */
#include "ui/CAboutDlg.h"

#include "ui/Artwork.h"
#include "ui/DialogUnits.h"

#include <QLabel>
#include <QPushButton>

using namespace Qt::StringLiterals;

namespace patchwell {

namespace {
constexpr int kIconSize = 32;
}

CAboutDlg::CAboutDlg(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(u"About Patchwell"_s);
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    setFont(DialogUnits::DialogFont(u"MS Shell Dlg"_s));
    // The units are measured from the dialog's font, so the font has to be set before this line.
    const DialogUnits units(font());
    setFixedSize(units.X(170), units.Y(62));

    auto* icon = new QLabel(this);
    icon->setPixmap(Artwork::ApplicationIcon().pixmap(kIconSize, kIconSize));
    // The position scales with the font but the icon's size stays at 32 logical pixels, so the
    // picture is not stretched.
    icon->setGeometry(units.X(14), units.Y(14), kIconSize, kIconSize);

    auto* name = new QLabel(u"Patchwell, Version 1.0"_s, this);
    name->setTextFormat(Qt::PlainText);
    name->setGeometry(units.MapDialogRect(42, 14, 114, 8));

    auto* about = new QLabel(u"Offline patch downloader"_s, this);
    about->setTextFormat(Qt::PlainText);
    about->setGeometry(units.MapDialogRect(42, 26, 114, 8));

    auto* ok = new QPushButton(u"OK"_s, this);
    ok->setDefault(true);
    ok->setGeometry(units.MapDialogRect(113, 41, 50, 14));
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
}

} // namespace patchwell
