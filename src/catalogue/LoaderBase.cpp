#include "catalogue/LoaderBase.h"

#include "platform/PrivateProfile.h"
#include "transfer/RemoteSize.h"

using namespace Qt::StringLiterals;

namespace patchwell {

LoaderBase::LoaderBase(const Settings& settings, FrontEnd& frontEnd, std::stop_token stop,
                       std::atomic<bool>* modeChosen)
    : m_settings(settings), m_frontEnd(frontEnd), m_stop(stop),
      m_transfer(TransferOptions::FromSettings(settings)), m_rows(frontEnd, stop),
      m_modeChosen(modeChosen)
{}

LoaderBase::~LoaderBase() = default;

bool LoaderBase::BeginLoad()
{
    if (Stopped())
        return false;
    m_frontEnd.RemoveAllRows();
    m_catalogue.m_osVersionNames.clear();
    return true;
}

bool LoaderBase::ShowControls(std::initializer_list<Control> controls)
{
    for (Control control : controls) {
        if (Stopped())
            return false;
        m_frontEnd.SetVisible(control, true);
    }
    return true;
}

bool LoaderBase::EnableControls(std::initializer_list<Control> controls, bool enabled)
{
    for (Control control : controls) {
        if (Stopped())
            return false;
        m_frontEnd.SetEnabled(control, enabled);
    }
    return true;
}

bool LoaderBase::DecryptDatabases(std::initializer_list<DatabaseFile> files)
{
    for (DatabaseFile file : files) {
        if (Stopped())
            return false;
        DecryptDatabase(m_settings, file);
    }
    return true;
}

bool LoaderBase::HandOverAndFillCombos(const std::function<bool()>& handOver)
{
    m_rows.Flush();
    PatchCatalogue names;
    names.m_osVersionNames = m_catalogue.m_osVersionNames;
    // Handed over before the combos fill, so that whatever reacts to them sees this load.
    if (Stopped() || !handOver() || Stopped())
        return false;
    names.FillSelectionCombos(m_frontEnd);
    return true;
}

std::optional<QString> LoaderBase::UrlValue(QStringView section, QStringView key) const
{
    if (!m_urls)
        return std::nullopt;
    return m_urls->Value(section, key);
}

std::int64_t LoaderBase::SizeOf(const QString& section, const QString& key,
                                const std::vector<QString>& addresses, QString& sizeText)
{
    std::int64_t size = 0;
    m_sizes->Lookup(section, key, size, sizeText);
    if (size != 0)
        return size;
    for (const QString& address : addresses) {
        size = QueryRemoteSize(address, sizeText, m_transfer, m_stop);
        if (Stopped())
            return 0;
        if (size != 0)
            break;
    }
    m_sizes->Store(section, key, size);
    return size;
}

void LoaderBase::ListPatch(const PatchEntry& entry)
{
    ++m_serial;
    m_rows.Add(m_catalogue.AddListedPatch(entry, m_serial));
}

void LoaderBase::RestoreControls()
{
    if (!EnableControls({Control::SelectAll, Control::ComboOsBit, Control::ComboOsVersion,
                         Control::Search, Control::Download},
                        true) ||
        Stopped())
        return;
    m_frontEnd.SetVisible(Control::LoadingLabel, false);
    EnableControls({Control::RadioImportDb, Control::RadioThirdParty, Control::RadioLoadFromDb,
                    Control::RadioDownloadPatches},
                   true);
}

void LoaderBase::ReportDatabaseNotFound()
{
    if (Stopped())
        return;
    m_frontEnd.ShowMessage(u"Database not found"_s, MessageIcon::Error);
    if (!EnableControls({Control::Cancel, Control::Download}, false) || Stopped())
        return;
    m_frontEnd.SetVisible(Control::LoadingLabel, false);
    if (EnableControls({Control::RadioImportDb, Control::RadioThirdParty,
                        Control::RadioDownloadPatches, Control::RadioLoadFromDb},
                       true) &&
        !Stopped())
        ReleaseMode();
}

void LoaderBase::ReleaseMode()
{
    if (m_modeChosen)
        *m_modeChosen = false;
}

} // namespace patchwell
