#include "ui/CPatchwellDlg.h"

namespace patchwell {

CPatchwellDlg::CPatchwellDlg(const Settings&, QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("VmOsDownloader"));
    resize(900, 680);
}

} // namespace patchwell
