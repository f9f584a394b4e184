#pragma once

#include <QDialog>

namespace patchwell {

struct Settings;

// Placeholder main window until the real dialog lands.
class CPatchwellDlg : public QDialog
{
    Q_OBJECT
public:
    explicit CPatchwellDlg(const Settings& settings, QWidget* parent = nullptr);
};

} // namespace patchwell
