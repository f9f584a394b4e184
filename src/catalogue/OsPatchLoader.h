#pragma once

#include "catalogue/PatchCatalogue.h"
#include "catalogue/PatchSizeCache.h"
#include "catalogue/RowBatch.h"
#include "platform/Settings.h"
#include "transfer/TransferOptions.h"

#include <QSet>
#include <QString>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <vector>

namespace patchwell {

class FrontEnd;
class IniDocument;
struct PatchLineFields;

enum class LoadOutcome {
    Completed,        // the catalogue was handed over and the controls restored
    DatabaseNotFound, // the patch list could not be opened; reported, controls restored
    Failed,           // ended by an exception: what was built so far was handed over
    Stopped,          // the stop token ended it; nothing changed after the stop
};

// The Windows patch database and the OS-versions database, loaded in one pass on the
// calling (worker) thread. The loader builds its own catalogue, shows its rows while it
// runs, and hands the catalogue over at the end through `commit`. Once the stop token
// is triggered it makes no further front-end call and hands nothing over.
class OsPatchLoader
{
public:
    // Takes the finished catalogue; false when the load was stopped meanwhile (checked
    // under the same lock as the hand-over).
    using Commit = std::function<bool(PatchCatalogue&& loaded, bool bulk)>;

    OsPatchLoader(const Settings& settings, FrontEnd& frontEnd, std::stop_token stop, Commit commit,
                  std::atomic<bool>& modeChosen);
    ~OsPatchLoader();

    // bulk false: "Load From DB"; bulk true: the "Download Patches" run, which only
    // records what is already downloaded.
    LoadOutcome LoadOsPatchDatabase(bool bulk);
    // The second source; run by LoadOsPatchDatabase (bulk false) before the combos are
    // filled, or by the bulk run after it. Adds to this loader's catalogue.
    void LoadOsVersionsDatabase(bool bulk);

    // What the loader built; empty once it was handed over.
    const PatchCatalogue& Catalogue() const { return m_catalogue; }

private:
    struct Variant
    {
        QString key;
        QString osBit;
        QString osVersion;
        QString nameToAdd;
    };

    LoadOutcome Run(bool bulk);
    bool Stopped() const { return m_stop.stop_requested(); }
    void SetCurrentVersion(const QString& version);
    void ProcessPatchVariant(const Variant& variant, bool bulk);
    void ProcessVersionVariant(const QString& name, const PatchLineFields& fields, bool bulk);
    std::int64_t SizeOf(const QString& section, const QString& key,
                        const std::vector<QString>& addresses, QString& sizeText);
    bool HandOver(bool bulk);
    void ListPackageTree();
    bool MayBeDownloaded(const QString& url, std::int64_t size, const QString& section,
                         const QString& key) const;
    void RestoreControls();
    void ReportDatabaseNotFound();

    const Settings& m_settings;
    FrontEnd& m_frontEnd;
    std::stop_token m_stop;
    Commit m_commit;
    std::atomic<bool>& m_modeChosen;
    TransferOptions m_transfer;

    PatchCatalogue m_catalogue;
    RowBatch m_rows;
    std::unique_ptr<PatchSizeCache> m_sizes;
    std::shared_ptr<const IniDocument> m_urls;
    QString m_currentVersion;
    std::vector<Variant> m_variants;
    PatchEntry m_entry;
    int m_serial = 0;
    bool m_handedOver = false;
    // Per OS version name: the (kbArticle, url, description) of the entries filed under
    // it, folded, for the duplicate test.
    QHash<QString, QSet<QString>> m_filedUnderName;
    // The first-level folders of the package tree, folded, as found when the load began:
    // a package whose section has no folder there cannot be on disk.
    std::optional<QSet<QString>> m_treeSections;
};

} // namespace patchwell
