#pragma once

#include "platform/Settings.h"
#include "platform/SettingsFile.h"

#include <QDialog>
#include <QString>
#include <vector>

class QCheckBox;
class QLabel;
class QLineEdit;
class QSpinBox;
class QWidget;

namespace patchwell {

// The settings a user sets in the window: the console server, TLS, the proxy, how a run
// transfers and the publisher check. Each row says where its value comes from; Save
// writes the settings file, and keeps it only when the settings it makes are sound.
class CSettingsDlg final : public QDialog
{
    Q_OBJECT
public:
    static constexpr auto kTitle = u"Settings";

    CSettingsDlg(const Settings& settings, const SettingsOrigin& origin, QWidget* parent = nullptr);

    // The settings after a successful Save (the dialog was accepted).
    const Settings& Saved() const { return m_saved; }
    // The file Save writes.
    const QString& File() const { return m_file; }

    // The field of an option ("server", "parallel-downloads"...), and the text saying
    // where its value comes from.
    QWidget* Field(const QString& option) const;
    QLabel* SourceLabel(const QString& option) const;
    // Writes the file; true when the settings it makes are sound. Otherwise the file is
    // put back and the reason shown.
    bool Save();

private:
    struct Row
    {
        QString option;
        QLabel* label;
        QWidget* field;
        QWidget* beside;
        QLabel* sourceLabel;
        SettingSource source;
        bool fromFileOrDefault;
    };

    void AddRow(const QString& label, const QString& option, QWidget* field,
                QWidget* beside = nullptr);
    QString Value(const Row& row) const;
    void Fail(const QString& reason);

    Settings m_settings;
    const SettingsOrigin& m_origin;
    Settings m_saved;
    QString m_file;
    // The proxy as its field first showed it (without user information).
    QString m_proxyShown;
    std::vector<Row> m_rows;
    QLabel* m_error = nullptr;
};

} // namespace patchwell
