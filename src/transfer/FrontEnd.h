#pragma once

#include "transfer/NumberedRows.h"

#include <QString>
#include <QStringList>
#include <cstdint>
#include <vector>

namespace patchwell {

// The controls of the main dialog that the core drives. The dialog maps them to its
// widgets, the command-line front end to text, tests to a record.
enum class Control {
    Download,        // 1002
    Pause,           // 1015
    Cancel,          // 2
    Status,          // 1003 status line
    Progress,        // 1007 progress bar
    ProgressText,    // 1008
    ComboOsBit,      // 1009
    ComboOsVersion,  // 1010
    Search,          // 1011
    SelectAll,       // 1012
    LoadingLabel,    // 1013 "Loading database please wait..."
    ImportPath,      // 1019
    Browse,          // 1020
    Load,            // 1021
    SelectFileLabel, // 1022
    OsVersionLabel,  // 1025
    OsBitLabel,      // 1026
    RadioLoadFromDb, // 1016
    RadioImportDb,   // 1017
    RadioThirdParty, // 1023
    RadioDownloadPatches, // 1024
    List,            // 1001
};

enum class MessageIcon { Error, Information };
enum class MessageButtons { Ok, YesNo };
enum class MessageAnswer { Ok, Yes, No };
enum class ProgressState { Normal, Error };
// Column 4 of a row after a download attempt.
enum class RowMark { None, Failed, Downloaded };

// The one narrow interface through which loaders, the download walk and the listing
// reach the user. Calls may come from any thread; an implementation carries them out
// in order and returns once they are done (a message box once it is answered).
class FrontEnd
{
public:
    virtual ~FrontEnd() = default;

    virtual void SetVisible(Control control, bool visible) = 0;
    virtual void SetEnabled(Control control, bool enabled) = 0;
    virtual void SetText(Control control, const QString& text) = 0;
    virtual QString Text(Control control) = 0;
    virtual void SetChecked(Control control, bool checked) = 0;

    // The progress bar (Control::Progress). Ranges are 64-bit byte counts.
    virtual void SetProgressRange(std::int64_t maximum) = 0;
    virtual void SetProgressPosition(std::int64_t position) = 0;
    virtual void SetProgressState(ProgressState state) = 0;

    // The patch list: rows of eleven texts, appended in order.
    virtual void AppendRows(const std::vector<QStringList>& rows) = 0;
    // The same rows picked from tables made once: a list of many rows takes them without
    // a copy of their texts.
    virtual void AppendNumberedRows(const NumberedRows& rows) { AppendRows(rows.ToLists()); }
    virtual void RemoveAllRows() = 0;
    virtual int RowCount() = 0;
    virtual QStringList RowTexts(int row) = 0;
    virtual bool IsRowChecked(int row) = 0;
    virtual void SetRowChecked(int row, bool checked) = 0;
    virtual void SetRowMark(int row, RowMark mark) = 0;

    // The two combo boxes (Control::ComboOsBit, Control::ComboOsVersion).
    virtual void ClearCombo(Control combo) = 0;
    virtual void AddComboItems(Control combo, const QStringList& items) = 0;
    // Selects the first item whose text starts with prefix, without regard to case.
    virtual void SelectComboItem(Control combo, const QString& prefix) = 0;

    // Modal; caption "Patch Downloader".
    virtual MessageAnswer ShowMessage(const QString& text, MessageIcon icon,
                                      MessageButtons buttons = MessageButtons::Ok) = 0;
};

} // namespace patchwell
