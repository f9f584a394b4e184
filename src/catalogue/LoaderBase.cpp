#include "catalogue/LoaderBase.h"

#include "platform/PrivateProfile.h"

#include "transfer/RemoteSize.h"
#include "transfer/RemoteSizeBatch.h"
#include <QDir>

using namespace Qt::StringLiterals;

namespace patchwell {

LoaderBase::LoaderBase(CatalogueKind kind, const Settings& settings, LoadObserver& observer,
                       std::stop_token stop, std::atomic<bool>* modeChosen, PauseGate* pauseGate)
    : m_kind(kind), m_settings(settings), m_tree(settings.programFolder), m_observer(observer),
      m_stop(stop), m_transfer(TransferOptions::FromSettings(settings)), m_rows(observer, stop),
      m_modeChosen(modeChosen), m_pauseGate(pauseGate)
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

bool LoaderBase::ReportStarted()
{
    if (Stopped())
        return false;
    if (Listing())
        m_observer.LoadStarted(m_kind);
    return !Stopped();
}

bool LoaderBase::DecryptDatabases(std::initializer_list<DatabaseFile> files)
{
    // One key reads them all: a wrong one is said once, naming every database it failed.
    QStringList notCatalogues;
    QString keyHint;
    for (DatabaseFile file : files) {
        if (Stopped())
            return false;
        const Result<PlainCopy> copy = DecryptDatabase(m_settings, file);
        if (Stopped())
            continue;
        if (copy) {
            if (*copy == PlainCopy::NotText) {
                notCatalogues.append(QDir::toNativeSeparators(LocalCopyPath(m_settings, file)));
                keyHint = KeySettingHint(m_settings);
            }
            continue;
        }
        // A copy that cannot be written keeps the old one, if any: the load goes on with
        // it (or finds no database), but says why.
        const Error& error = copy.Failure();
        if (error.Kind() == ErrorKind::Refused)
            m_observer.ProblemFound({LoadProblem::Kind::DatabaseRefused,
                                     LocalCopyPath(m_settings, file), error.Reason()});
        else
            m_observer.ProblemFound({LoadProblem::Kind::PlainCopyNotWritten,
                                     PlainCopyPath(m_settings, file), error.Reason()});
    }
    if (!notCatalogues.isEmpty() && !Stopped())
        m_observer.ProblemFound(
            {LoadProblem::Kind::DatabaseNotText, notCatalogues.join(u", "_s),
             (notCatalogues.size() == 1 ? u"The database %1 does not read as a catalogue"_s
                                        : u"The databases %1 do not read as catalogues"_s)
                     .arg(notCatalogues.join(u", "_s)) +
                 u" with this key: "_s + keyHint + u'.'});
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
    m_observer.FacetsKnown({names.VersionNames(), !names.m_osVersionNames.empty()});
    return true;
}

std::optional<QString> LoaderBase::UrlValue(QStringView section, QStringView key) const
{
    // Before a URL database is loaded, a look-up counts as a missing value.
    if (!m_urls)
        return std::nullopt;
    return m_urls->Value(section, key);
}

void LoaderBase::WithSizeOf(const QString& section, const QString& key, SizeQuery addresses,
                            SizeKnown then, StillWanted stillWanted)
{
    if (Stopped())
        return;
    std::pair<QString, QString> id(section, key);
    PendingSize pending;
    pending.section = section;
    pending.key = key;
    pending.addresses = std::move(addresses);
    pending.then = std::move(then);
    pending.stillWanted = std::move(stillWanted);
    // A key asked for by a package still waiting: what that one learns decides this one.
    if (m_pending.empty() || !m_asked.contains(id)) {
        std::int64_t size = 0;
        QString sizeText;
        m_sizes->Lookup(section, key, size, sizeText);
        if (size != 0) {
            // The callback may run here only when the queue is empty; otherwise this package would
            // overtake those given before it.
            if (m_pending.empty()) {
                pending.then(size, sizeText);
                return;
            }
            pending.cached = true;
            pending.size = size;
            pending.sizeText = std::move(sizeText);
        } else {
            m_asked.insert(std::move(id));
            // The package's place in m_queries, counted from 0, is later its place in m_answers
            // too.
            pending.query = static_cast<std::ptrdiff_t>(m_queries.size());
            m_queries.push_back(pending.addresses);
        }
    }
    m_pending.push_back(std::move(pending));
}

bool LoaderBase::SizeKnownNow(QStringView section, QStringView key, std::int64_t& size,
                              QString& sizeText) const
{
    // Even a cached size is refused while packages wait, because using it at once would break
    // their order.
    if (Stopped() || !m_pending.empty())
        return false;
    m_sizes->Lookup(section, key, size, sizeText);
    return size != 0;
}

// Works from the front and stops at the first package without an answer. With queries 0, 1 and 2,
// an answer to 2 alone runs nothing; the answer to 0 then runs package 0, and the answer to 1 runs
// packages 1 and 2.
void LoaderBase::RunSettled(bool batchRunning)
{
    while (!m_pending.empty() && !Stopped()) {
        PendingSize& pending = m_pending.front();
        if (pending.stillWanted && !pending.stillWanted()) {
            m_pending.pop_front();
            continue;
        }
        std::int64_t size = 0;
        QString sizeText;
        if (pending.query >= 0) {
            SizeAnswerRecord& answer = m_answers[static_cast<std::size_t>(pending.query)];
            if (!answer.answered)
                return;
            size = answer.size;
            sizeText = answer.sizeText;
            if (!m_sizes->Store(pending.section, pending.key, size))
                ReportSizeWriteFailure();
        } else if (pending.cached) {
            size = pending.size;
            sizeText = std::move(pending.sizeText);
        } else {
            m_sizes->Lookup(pending.section, pending.key, size, sizeText);
            if (size == 0) {
                // The package before it with this key learnt no size: this one asks again
                // with its own addresses, once the batch has ended.
                if (batchRunning)
                    return;
                const bool finished = QueryRemoteSizes(
                    {pending.addresses},
                    [&](std::size_t, std::int64_t answered, const QString& text) {
                        size = answered;
                        sizeText = text;
                    },
                    m_transfer, m_stop, m_pauseGate);
                // The package stays queued, so its callback is not run with a size that was never
                // learnt.
                if (!finished || Stopped())
                    return;
                if (!m_sizes->Store(pending.section, pending.key, size))
                    ReportSizeWriteFailure();
            }
        }
        // The callback is moved out first because pop_front destroys the element that pending
        // refers to.
        const SizeKnown then = std::move(pending.then);
        m_pending.pop_front();
        then(size, sizeText);
    }
}

bool LoaderBase::SettleSizes()
{
    bool finished = true;
    if (!m_pending.empty()) {
        // One blank record per query, so that RunSettled can tell an unanswered query from one
        // answered with size 0.
        m_answers.assign(m_queries.size(), {});
        finished = QueryRemoteSizes(
            m_queries,
            [&](std::size_t index, std::int64_t size, const QString& sizeText) {
                m_answers[index] = {true, size, sizeText};
                RunSettled(true);
            },
            m_transfer, m_stop, m_pauseGate);
        // With the batch over, packages that repeat a key and still find no cached size may send
        // their own query.
        if (finished)
            RunSettled(false);
    }
    const bool stopped = !finished || Stopped();
    if (stopped) {
        // Sizes answered for packages that never ran are kept all the same.
        for (const PendingSize& pending : m_pending) {
            if (pending.query >= 0 && m_answers[static_cast<std::size_t>(pending.query)].answered)
                m_sizes->Store(pending.section, pending.key,
                               m_answers[static_cast<std::size_t>(pending.query)].size);
        }
        m_pending.clear();
    }
    // Both vectors go together, as the query numbers index both; the next batch counts from 0
    // again.
    m_queries.clear();
    m_answers.clear();
    FlushSizes();
    return !stopped;
}

void LoaderBase::FlushSizes()
{
    // m_sizes is still null in a load that has not opened the size cache.
    if (m_sizes && !m_sizes->Flush())
        ReportSizeWriteFailure();
}

void LoaderBase::ReportSizeWriteFailure()
{
    // Once per load: the sizes stay in memory and the next flush tries again.
    if (Stopped() || m_sizeWriteReported)
        return;
    m_sizeWriteReported = true;
    m_observer.ProblemFound({LoadProblem::Kind::SizesNotSaved, SizeCachePath(m_settings),
                             m_sizes->LastError().Reason()});
}

void LoaderBase::ListPatch(const PatchEntry& entry)
{
    ++m_serial;
    if (m_catalogue.m_listed.Add(m_serial, entry)) {
        const RowTable& texts = m_catalogue.m_listed.Texts();
        m_rows.Add(m_serial, texts, texts.RowCount() - 1, entry.source);
    }
}

const QString& LoaderBase::SizeBytesText(std::int64_t size)
{
    // The returned reference is to a member whose text changes at the next call with another size,
    // so callers copy it. Starting from -1 makes a first size of 0 get its text "0".
    if (size != m_lastSize) {
        m_lastSize = size;
        m_lastSizeBytesText = QString::number(size);
    }
    return m_lastSizeBytesText;
}

void LoaderBase::ReportEnded(LoadOutcome outcome)
{
    if (!Stopped())
        m_observer.LoadEnded(m_kind, outcome);
}

void LoaderBase::ReportDatabaseNotFound()
{
    if (Stopped())
        return;
    m_observer.LoadEnded(Listing() ? m_kind : CatalogueKind::Downloaded,
                         LoadOutcome::DatabaseNotFound);
    if (!Stopped())
        ReleaseMode();
}

void LoaderBase::ReleaseMode()
{
    if (m_modeChosen)
        *m_modeChosen = false;
}

} // namespace patchwell
