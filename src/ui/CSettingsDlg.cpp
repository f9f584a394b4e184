/*
 * Builds the settings dialog and turns what the user leaves in it into a settings file. The
 * constructor hands one field per option to AddRow, which asks m_origin where the value comes from
 * and records the widgets in m_rows; that list then feeds the grid, the lookups and Save. Save
 * reads the old file, writes the new values, has m_origin resolve the result and puts the old
 * content back when that finds a fault, so the read must come before the write. A failure is shown
 * through Fail and leaves the dialog open.
 */
#include "ui/CSettingsDlg.h"

#include "platform/Authenticode.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QUrl>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace patchwell {

namespace {

constexpr int kMaxRetries = 100;
constexpr int kFieldWidthChars = 40;

QLineEdit* LineEdit(const QString& text, const QString& placeholder, QWidget* parent)
{
    auto* edit = new QLineEdit(text, parent);
    edit->setPlaceholderText(placeholder);
    // The minimum width follows the font: 40 average characters, so 280 pixels where the average
    // is 7.
    edit->setMinimumWidth(edit->fontMetrics().averageCharWidth() * kFieldWidthChars);
    return edit;
}

QSpinBox* SpinBox(int value, int minimum, int maximum, QWidget* parent)
{
    auto* box = new QSpinBox(parent);
    // The range goes first. A new QSpinBox runs from 0 to 99, so setting 100 retries before the
    // range would leave 99. A value outside the given range is pulled to its nearer end.
    box->setRange(minimum, maximum);
    box->setValue(value);
    return box;
}

} // namespace

// The origin is kept as a reference, so the caller's SettingsOrigin must outlive the dialog; the
// settings are copied. Until a Save succeeds, Saved() returns the settings given here.
CSettingsDlg::CSettingsDlg(const Settings& settings, const SettingsOrigin& origin, QWidget* parent)
    : QDialog(parent), m_settings(settings), m_origin(origin), m_saved(settings),
      m_file(SettingsFileToWrite(settings))
{
    setWindowTitle(QString::fromUtf16(kTitle));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    setObjectName(u"settingsDialog"_s);

    auto* whole = new QVBoxLayout(this);
    auto* intro = new QLabel(u"Saved in %1. An option or an environment variable given at start "
                             u"wins over the file; those rows show the value in force."_s.arg(
                                 QDir::toNativeSeparators(m_file)),
                             this);
    intro->setTextFormat(Qt::PlainText);
    intro->setWordWrap(true);
    whole->addWidget(intro);
    auto* grid = new QGridLayout;
    grid->setColumnStretch(1, 1);
    whole->addLayout(grid);

    // The field stays empty for a default server. Save would take text put here by the dialog as
    // typed by the user and write it to the file.
    const bool serverSet = m_origin.SourceOf(u"server"_s) != SettingSource::Default;
    AddRow(u"Console server:"_s, u"server"_s,
           LineEdit(serverSet ? m_settings.server : QString(), u"HOST[:PORT]"_s, this));
    // The edit and the caption are captured by value, because the click comes after the
    // constructor has returned. A cancelled file dialog gives an empty string and leaves the field
    // alone.
    const auto browse = [this](QLineEdit* edit, const QString& caption) {
        auto* button = new QPushButton(u"..."_s, this);
        button->setAccessibleName(caption);
        // Push buttons in a dialog are auto-default unless told otherwise; without this, Enter
        // could press "..." instead of Save.
        button->setAutoDefault(false);
        connect(button, &QPushButton::clicked, this, [this, edit, caption] {
            const QString chosen =
                QFileDialog::getOpenFileName(this, caption, QFileInfo(edit->text()).absolutePath(),
                                             u"Certificates (*.pem *.crt);;All files (*)"_s);
            if (!chosen.isEmpty())
                edit->setText(QDir::toNativeSeparators(chosen));
        });
        return button;
    };
    auto* caFile = LineEdit(m_settings.caFile, u"the system's CA certificates"_s, this);
    AddRow(u"CA file:"_s, u"ca-file"_s, caFile, browse(caFile, u"Browse for the CA file"_s));
    // A proxy's user name and password are never shown: the field holds the address
    // without them, and saving it unchanged keeps them.
    const QUrl proxy(m_settings.proxy);
    // A value without user information, such as "system", is shown as it is. Save compares the
    // field with m_proxyShown, not with the full setting, to tell an untouched proxy from an
    // edited one.
    m_proxyShown = m_settings.proxy;
    if (proxy.isValid() && !proxy.userInfo().isEmpty())
        m_proxyShown = proxy.adjusted(QUrl::RemoveUserInfo).toString();
    auto* proxyEdit = LineEdit(m_proxyShown, u"direct; a URL, or \"system\""_s, this);
    if (m_proxyShown != m_settings.proxy)
        proxyEdit->setToolTip(
            u"Its user name and password are kept unless the address is changed"_s);
    AddRow(u"Proxy:"_s, u"proxy"_s, proxyEdit);
    AddRow(u"Parallel downloads:"_s, u"parallel-downloads"_s,
           SpinBox(m_settings.parallelDownloads, 1, Settings::kMaxParallelDownloads, this));
    AddRow(u"Retries:"_s, u"retries"_s, SpinBox(m_settings.retries, 0, kMaxRetries, this));
    auto* roots = LineEdit(m_settings.publisherRoots, u"no publisher check"_s, this);
    AddRow(u"Publisher roots:"_s, u"publisher-roots"_s, roots,
           browse(roots, u"Browse for the publisher roots"_s));
    AddRow(
        u"Publisher names:"_s, u"publisher"_s,
        LineEdit(m_settings.publishers.join(u"; "_s), u"any signer; names separated by ;"_s, this));
    auto* require = new QCheckBox(u"Packages must carry a signature"_s, this);
    require->setChecked(m_settings.requireSignature);
    AddRow(u"Signature:"_s, u"require-signature"_s, require);

    // The position in m_rows is the grid row, so the order of the AddRow calls above is the order
    // on screen.
    for (int i = 0; i < static_cast<int>(m_rows.size()); ++i) {
        const Row& row = m_rows[static_cast<std::size_t>(i)];
        grid->addWidget(row.label, i, 0);
        auto* field = new QHBoxLayout;
        field->addWidget(row.field, 1);
        if (row.beside)
            field->addWidget(row.beside);
        grid->addLayout(field, i, 1);
        grid->addWidget(row.sourceLabel, i, 2);
    }

    m_error = new QLabel(this);
    m_error->setTextFormat(Qt::PlainText);
    m_error->setWordWrap(true);
    m_error->setStyleSheet(u"color: #B00020;"_s);
    m_error->setAccessibleName(u"Error"_s);
    m_error->hide();
    whole->addWidget(m_error);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Save | QDialogButtonBox::Cancel, this);
    // The dialog is accepted only after Save returns true; otherwise it stays open with the
    // entries intact and the reason below them.
    connect(buttons, &QDialogButtonBox::accepted, this, [this] {
        if (Save())
            accept();
    });
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    whole->addWidget(buttons);
    // Holds the dialog at its layout's size hint, so it grows by itself when Fail shows the hidden
    // error label.
    whole->setSizeConstraint(QLayout::SetFixedSize);
}

// Makes the two labels of a row, names the widgets after the option and files them in m_rows; the
// constructor places them in the grid later. A row only borrows its pointers, since the widgets
// are children of the dialog.
void CSettingsDlg::AddRow(const QString& label, const QString& option, QWidget* field,
                          QWidget* beside)
{
    const SettingSource source = m_origin.SourceOf(option);
    auto* name = new QLabel(label, this);
    name->setBuddy(field);
    auto* from = new QLabel(SettingSourceText(source), this);
    from->setTextFormat(Qt::PlainText);
    from->setObjectName(u"source-"_s + option);
    field->setObjectName(u"field-"_s + option);
    // Drops the last character, so "Retries:" is announced as "Retries". A label must therefore
    // end in its colon.
    field->setAccessibleName(label.chopped(1));
    const bool editable = source == SettingSource::SettingsFile || source == SettingSource::Default;
    if (!editable) {
        // The file could not change what is in force; saying so beats a field that lies.
        const QString why = source == SettingSource::CommandLine
                                ? u"Set by the option --%1 at start; the settings file does not "
                                  u"change it"_s.arg(option)
                                : u"Set by the environment variable at start; the settings file "
                                  u"does not change it"_s;
        field->setEnabled(false);
        field->setToolTip(why);
        from->setToolTip(why);
        if (beside)
            beside->setEnabled(false);
    }
    m_rows.push_back({option, name, field, beside, from, source, editable});
}

// Gives the row's value as text, by the type of its widget. A spin box at 4 gives "4", a ticked
// box "1" and an unticked one an empty string, which Save takes as the default. A new kind of
// widget needs its own branch here, or its row would read as empty.
QString CSettingsDlg::Value(const Row& row) const
{
    if (auto* edit = qobject_cast<QLineEdit*>(row.field)) {
        QString text = edit->text().trimmed();
        if (row.option == u"ca-file"_s || row.option == u"publisher-roots"_s)
            text = QDir::fromNativeSeparators(text);
        return text;
    }
    if (auto* box = qobject_cast<QSpinBox*>(row.field))
        return QString::number(box->value());
    if (auto* check = qobject_cast<QCheckBox*>(row.field))
        return check->isChecked() ? u"1"_s : QString();
    return {};
}

// Null when no row has this option, so a caller must check.
QWidget* CSettingsDlg::Field(const QString& option) const
{
    for (const Row& row : m_rows) {
        if (row.option == option)
            return row.field;
    }
    return nullptr;
}

QLabel* CSettingsDlg::SourceLabel(const QString& option) const
{
    for (const Row& row : m_rows) {
        if (row.option == option)
            return row.sourceLabel;
    }
    return nullptr;
}

void CSettingsDlg::Fail(const QString& reason)
{
    m_error->setText(reason);
    m_error->show();
}

bool CSettingsDlg::Save()
{
    std::vector<std::pair<QString, QString>> values;
    for (const Row& row : m_rows) {
        // A row set by the command line or the environment is left out: its field shows an
        // override, and writing that would store a value given for one start.
        if (!row.fromFileOrDefault)
            continue;
        // An empty path and kSystemTrust keep their text below; made absolute, a cleared field
        // would name the current folder. With /srv/tools as that folder, certs/ca.pem becomes
        // /srv/tools/certs/ca.pem.
        QString value = Value(row);
        if (row.option == u"proxy"_s && value == m_proxyShown)
            value = m_settings.proxy.trimmed();
        // A relative path would be read against whatever folder the next start runs in.
        if (!value.isEmpty() &&
            (row.option == u"ca-file"_s || row.option == u"publisher-roots"_s) &&
            value != QLatin1StringView(kSystemTrust))
            value = QDir::cleanPath(QDir::current().absoluteFilePath(value));
        // What is left at its default stays out of the file, so that a new default
        // reaches it; what the file held and the user cleared is cleared there.
        const bool atDefault = value.isEmpty() ||
                               (row.option == u"parallel-downloads"_s && value == u"1"_s) ||
                               (row.option == u"retries"_s && value == u"0"_s);
        // Take retries set to 0: if the file held 3, the option is written with an empty value to
        // clear it; if the row came from the default, it is skipped. A 5 is written in both cases.
        if (atDefault && row.source == SettingSource::Default)
            continue;
        values.emplace_back(row.option, atDefault ? QString() : value);
    }
    // Holds the old content for the way back. If it can't be read, the method stops before
    // anything is written.
    const Result<std::optional<QByteArray>> before = ReadSettingsFile(m_file);
    if (!before) {
        Fail(u"The settings were not saved: "_s + before.Failure().Reason());
        return false;
    }
    if (const Error error = WriteSettingsFile(m_file, values)) {
        Fail(u"The settings were not saved: "_s + error.Reason());
        return false;
    }
    // Resolve judges the file in place, so it has to follow the write. What it returns, not the
    // text of the fields, becomes m_saved.
    const SettingsResult resolved = m_origin.Resolve();
    if (!resolved.error.isEmpty()) {
        // The file goes back as it was: a start with it would stop at the same fault.
        const Error restore = RestoreSettingsFile(m_file, *before);
        Fail(u"The settings were not saved: "_s + resolved.error +
             (restore ? u" ("_s + restore.Reason() + u')' : QString()));
        return false;
    }
    m_saved = resolved.settings;
    return true;
}

} // namespace patchwell
