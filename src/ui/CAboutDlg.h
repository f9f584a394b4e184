#pragma once

#include <QDialog>

namespace patchwell {

// "About Patchwell": the icon, the name and version, one line about the tool, OK.
class CAboutDlg final : public QDialog
{
    Q_OBJECT
public:
    explicit CAboutDlg(QWidget* parent = nullptr);
};

} // namespace patchwell
