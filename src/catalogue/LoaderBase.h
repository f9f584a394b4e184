#pragma once

#include "catalogue/LoadObserver.h"
#include "catalogue/PatchCatalogue.h"
#include "catalogue/PatchSizeCache.h"
#include "catalogue/RowBatch.h"
#include "model/PackageTree.h"
#include "platform/PrivateProfile.h"
#include "platform/Settings.h"
#include "transfer/DatabaseFetch.h"
#include "transfer/RemoteSizeBatch.h"
#include "transfer/TransferOptions.h"

#include <QHash>
#include <QSet>

#include <QString>
#include <QStringView>
#include <atomic>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <stop_token>
#include <utility>
#include <vector>

namespace patchwell {

class PauseGate;

// What a load of a catalogue is for: its rows, as its mode's button loads them, or only
// the packages the tree holds already, as a step of the "Download Patches" listing (no
// rows, and no start or end of a load of its own).
enum class LoadPurpose { ListCatalogue, FindDownloaded };

// What the catalogue loaders share: the catalogue each builds privately and hands over
// once, the rows on their way to the list, the URL database and the size cache, and the
// reports that begin and end a load. Once the stop token is triggered none of these
// reports anything.
class LoaderBase
{
public:
    LoaderBase(const LoaderBase&) = delete;
    LoaderBase& operator=(const LoaderBase&) = delete;

    // What the loader built; empty once it was handed over.
    const PatchCatalogue& Catalogue() const { return m_catalogue; }

protected:
    // modeChosen: the flag that keeps a second mode from starting while this load runs;
    // null for a load that does not hold it.
    // pauseGate: holds the size queries while paused; may be null.
    LoaderBase(CatalogueKind kind, const Settings& settings, LoadObserver& observer,
               std::stop_token stop, std::atomic<bool>* modeChosen, PauseGate* pauseGate);
    ~LoaderBase();

    bool Stopped() const { return m_stop.stop_requested(); }

    // Runs load. An exception (out of memory or the like) ends the load where it was:
    // the rows queued so far are shown, then endFailed keeps what was built and leaves
    // the controls as a finished load does, so that the next load can start.
    template <typename Load, typename EndFailed> LoadOutcome Guarded(Load load, EndFailed endFailed)
    {
        try {
            return load();
        } catch (const std::exception&) {
            if (Stopped())
                return LoadOutcome::Stopped;
            Attempt([&] { m_rows.Flush(); });
            endFailed();
            return LoadOutcome::Failed;
        }
    }
    // Runs step; an exception it throws ends that step only.
    template <typename Step> static void Attempt(Step step)
    {
        try {
            step();
        } catch (const std::exception&) {
        }
    }

    // Empties the list and this loader's version names. False when stopped.
    bool BeginLoad();
    // Whether this load shows its catalogue's rows, rather than only finding what the
    // tree holds.
    bool Listing() const { return m_purpose == LoadPurpose::ListCatalogue; }
    // Reports the start of a load of its own (a step of the downloaded listing reports
    // none). False when stopped.
    bool ReportStarted();
    // False when stopped before its end.
    bool DecryptDatabases(std::initializer_list<DatabaseFile> files);

    // Hands the catalogue over through commit(catalogue, args...), once: later calls
    // answer true. False when commit refused it (the load was stopped meanwhile).
    template <typename Commit, typename... Args> bool HandOver(const Commit& commit, Args... args)
    {
        if (m_handedOver)
            return true;
        m_handedOver = true;
        return commit ? commit(std::move(m_catalogue), args...) : true;
    }
    // Shows the rows still queued, hands the catalogue over through handOver, and fills
    // the two combos with the names it held. False when the load was stopped.
    bool HandOverAndFillCombos(const std::function<bool()>& handOver);

    // The value the URL database files under section and key.
    std::optional<QString> UrlValue(QStringView section, QStringView key) const;
    // The same for several keys of one section: the section found once.
    qsizetype UrlSection(QStringView section) const
    {
        return m_urls ? m_urls->SectionIndex(section) : -1;
    }
    std::optional<QString> UrlValueIn(qsizetype section, QStringView key) const
    {
        return m_urls ? m_urls->ValueIn(section, key) : std::nullopt;
    }
    // What becomes of a package once its size is known.
    using SizeKnown = std::function<void(std::int64_t size, const QString& sizeText)>;
    // Whether a package still wants its size when its turn comes (false: it is dropped
    // without being asked for).
    using StillWanted = std::function<bool()>;
    // The size of a package: from the size cache, else asked of each address in turn
    // until one answers, and stored in the cache (0 when none answered); then `then`.
    // Packages run `then` in the order they were given, each seeing the cache and the
    // catalogue as the ones before it left them, just as if each had been asked for on
    // its turn; the queries themselves run side by side in SettleSizes. A package whose
    // size is cached runs at once when nothing waits before it.
    void WithSizeOf(const QString& section, const QString& key, SizeQuery addresses, SizeKnown then,
                    StillWanted stillWanted = {});
    // The size of a package when the cache has it and no package waits for its size
    // before it: WithSizeOf would run `then` at once with these.
    bool SizeKnownNow(QStringView section, QStringView key, std::int64_t& size,
                      QString& sizeText) const;
    // Asks for every size still waiting, side by side, running each package's `then` as
    // soon as it and all before it are settled, and writes the sizes learnt. False when
    // stopped: the sizes answered so far are kept, the packages not yet run never are.
    bool SettleSizes();
    // Writes the sizes learnt; a failure is reported (unless stopped).
    void FlushSizes();
    // Numbers the entry, files it under that number and queues its row.
    void ListPatch(const PatchEntry& entry);
    // The byte count of a size as text; rows in a row with one size share one text.
    const QString& SizeBytesText(std::int64_t size);

    // The end of a load of its own, unless stopped.
    void ReportEnded(LoadOutcome outcome);
    // "Database not found", then the end of the load (or, of a step of the downloaded
    // listing, of the step), and the mode buttons given back.
    void ReportDatabaseNotFound();
    // A new mode may be chosen.
    void ReleaseMode();

    const CatalogueKind m_kind;
    // Set by the entry point the load was started through.
    LoadPurpose m_purpose = LoadPurpose::ListCatalogue;
    const Settings& m_settings;
    // Where packages go and whether they are whole: the loaders look where downloads put.
    const PackageTree m_tree;
    LoadObserver& m_observer;
    std::stop_token m_stop;
    TransferOptions m_transfer;

    PatchCatalogue m_catalogue;
    RowBatch m_rows;
    std::unique_ptr<PatchSizeCache> m_sizes;
    std::shared_ptr<const IniDocument> m_urls;
    int m_serial = 0;

private:
    struct PendingSize
    {
        QString section;
        QString key;
        SizeQuery addresses;
        SizeKnown then;
        StillWanted stillWanted;
        // The query asking for it; -1 when its turn decides (its key was asked for by a
        // package before it, or its size was cached).
        std::ptrdiff_t query = -1;
        bool cached = false;
        std::int64_t size = 0;
        QString sizeText;
    };
    struct SizeAnswerRecord
    {
        bool answered = false;
        std::int64_t size = 0;
        QString sizeText;
    };

    // Runs the waiting packages that are settled, in order. batchRunning: a package that
    // turns out to need a query of its own waits for the batch to end.
    void RunSettled(bool batchRunning);
    void ReportSizeWriteFailure();

    std::atomic<bool>* m_modeChosen;
    PauseGate* m_pauseGate;
    bool m_handedOver = false;
    std::deque<PendingSize> m_pending;
    std::vector<SizeQuery> m_queries;
    std::vector<SizeAnswerRecord> m_answers;
    // (section, key) of every size asked for by this load.
    QSet<std::pair<QString, QString>> m_asked;
    bool m_sizeWriteReported = false;
    std::int64_t m_lastSize = -1; // no size: sizes are never negative
    QString m_lastSizeBytesText;
};

} // namespace patchwell
