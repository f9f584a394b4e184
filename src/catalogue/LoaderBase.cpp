#include "catalogue/LoaderBase.h"

#include "platform/PrivateProfile.h"
#include "transfer/RemoteSize.h"

using namespace Qt::StringLiterals;

namespace patchwell {

LoaderBase::LoaderBase(CatalogueKind kind, const Settings& settings, EngineObserver& observer,
                       std::stop_token stop, std::atomic<bool>* modeChosen)
    : m_kind(kind), m_settings(settings), m_observer(observer), m_stop(stop),
      m_transfer(TransferOptions::FromSettings(settings)), m_rows(observer, stop),
      m_modeChosen(modeChosen)
{}

LoaderBase::~LoaderBase() = default;

bool LoaderBase::BeginLoad()
{
    if (Stopped())
        return false;
    m_observer.RowsReset();
    m_catalogue.m_osVersionNames.clear();
    return true;
}

bool LoaderBase::ReportStarted(bool bulk)
{
    if (Stopped())
        return false;
    if (!bulk)
        m_observer.LoadStarted(m_kind);
    return !Stopped();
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
    m_observer.VersionNamesKnown(names.SelectionNames(), !names.m_osVersionNames.empty());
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

void LoaderBase::ReportEnded(LoadOutcome outcome)
{
    if (!Stopped())
        m_observer.LoadEnded(m_kind, outcome);
}

void LoaderBase::ReportDatabaseNotFound(bool bulk)
{
    if (Stopped())
        return;
    m_observer.Message(u"Database not found"_s, MessageIcon::Error);
    if (Stopped())
        return;
    m_observer.LoadEnded(bulk ? CatalogueKind::Downloaded : m_kind, LoadOutcome::DatabaseNotFound);
    if (!Stopped())
        ReleaseMode();
}

void LoaderBase::ReleaseMode()
{
    if (m_modeChosen)
        *m_modeChosen = false;
}

} // namespace patchwell
