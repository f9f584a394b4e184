#pragma once

#include "catalogue/FieldTokenizer.h"
#include "catalogue/LoaderBase.h"

#include <QHash>
#include <QSet>
#include <QString>
#include <atomic>
#include <functional>
#include <optional>
#include <stop_token>
#include <vector>

namespace patchwell {

struct PatchLineFields;

// The Windows patch database and the OS-versions database, loaded in one pass on the
// calling (worker) thread. The loader builds its own catalogue, shows its rows while it
// runs, and hands the catalogue over at the end through `commit`. Once the stop token
// is triggered it reports nothing more and hands nothing over.
class OsPatchLoader : public LoaderBase
{
public:
    // Takes the finished catalogue; false when the load was stopped meanwhile (checked
    // under the same lock as the hand-over).
    using Commit = std::function<bool(PatchCatalogue&& loaded, LoadPurpose purpose)>;

    OsPatchLoader(const Settings& settings, LoadObserver& observer, std::stop_token stop,
                  Commit commit, std::atomic<bool>& modeChosen, PauseGate* pauseGate = nullptr);
    ~OsPatchLoader();

    // "Load From DB", or a step of the "Download Patches" listing, which only records
    // what is already downloaded.
    LoadOutcome LoadOsPatchDatabase(LoadPurpose purpose);
    // The second source; run by the "Load From DB" load before the combos are filled, or
    // by the listing after its first step. Adds to this loader's catalogue.
    void LoadOsVersionsDatabase(LoadPurpose purpose);

private:
    struct Variant
    {
        QString key;
        QString osBit;
        QString osVersion;
        QString nameToAdd;
    };

    LoadOutcome Run();
    void SetCurrentVersion(const QString& version);
    // urlSection: the patch's section of the URL database (UrlSection).
    void ProcessPatchVariant(const Variant& variant, qsizetype urlSection);
    // Lists a patch of the Windows catalogue, or records it as downloaded, now that its
    // size is known.
    void FilePatch(PatchEntry& entry, std::int64_t size, const QString& sizeText);
    // A line of the OS-versions database and the texts made of it, shared by its names.
    struct VersionLine
    {
        PatchLineFields fields;
        PatchEntry entry;
        QString foldedKbArticle;
        QString foldedDescription;
        bool made;
        qsizetype urlSection; // of the URL database, found once for every name
    };
    void ProcessVersionVariant(const QString& name, VersionLine& line);
    // Lists an OS-versions patch, or records it as downloaded, now that its size is known.
    void FileVersionPatch(PatchEntry& entry, const QString& name, const QString& duplicateKey,
                          std::int64_t size, const QString& sizeText);

    // Whether an entry with this duplicate key is filed under the name.
    bool IsFiled(const QString& name, const QString& duplicateKey) const;

    Commit m_commit;
    QString m_currentVersion;
    std::vector<Variant> m_variants;
    PatchEntry m_entry;
    // Per OS version name: the entries filed under it (their places in its patches) by
    // the hash of their folded (kbArticle, url, description), for the duplicate test.
    QHash<QString, QMultiHash<std::size_t, std::size_t>> m_filedUnderName;
    // The row texts of the OS-versions patches listed, which their rows pick from.
    RowTable m_versionRows{kRowTextCount};
    // The first-level folders of the package tree, folded, as found when the load began:
    // a package whose section has no folder there cannot be on disk.
};

} // namespace patchwell
