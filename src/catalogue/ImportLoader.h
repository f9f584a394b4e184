#pragma once

#include "catalogue/DatabaseText.h"
#include "catalogue/LoaderBase.h"
#include "platform/SafeFolder.h"

#include <QString>
#include <QStringView>
#include <functional>
#include <optional>
#include <stop_token>

namespace patchwell {

// The six fields of an import line "name=kbArticle,bit,version,severity,bulletin,description".
struct ImportLineFields
{
    QStringView kbArticle;
    QStringView bitText;
    QStringView version;
    QStringView severity;
    QStringView bulletin;
    QStringView description; // empty when the line has none
};

// A line with exactly five commas, its name up to the first "=" discarded, and the first
// five fields present; fields are taken as the patch lines' are and not trimmed.
std::optional<ImportLineFields> ParseImportLine(QStringView line);

// "X64" for a bit text containing "64-bit", else "X86" for one containing "32-bit", else
// the text itself; upper-cased in every case.
QString ImportOsBit(QStringView bitText);

// What a version field gives: the OS version shown, the variant key under which the URL,
// the size and the package are filed, and the name the version combo offers (empty for
// a version outside the known ones).
struct ImportVersion
{
    QString osVersion;
    QString variantKey;
    QString nameToAdd;
};
ImportVersion ImportVersionOf(QStringView version, const QString& osBit);

// The text of the file to import: read whole, and unscrambled with the key first when
// that is the reading that holds import lines (a scrambled copy as fetched from the
// server). nullopt when the file cannot be read.
struct ImportText
{
    DatabaseText text;
    bool unscrambled = false;
};
std::optional<ImportText> ReadImportText(const QString& path, const ScrambleKey& key,
                                         FileTrust trust);

// The "Import DB" load, on the calling (worker) thread: the file chosen by the user (the
// patch list file when none was chosen), with the Windows URL database. Like the other
// loaders it builds its own catalogue, shows rows while it runs, hands the catalogue over
// through `commit` at the end, and after a stop reports nothing more.
class ImportLoader : public LoaderBase
{
public:
    using Commit = std::function<bool(PatchCatalogue&& loaded)>;

    ImportLoader(const Settings& settings, LoadObserver& observer, std::stop_token stop,
                 Commit commit, PauseGate* pauseGate = nullptr);
    ~ImportLoader();

    // chosenPath: the text of the import path box. DatabaseNotFound when the file cannot
    // be read (a message says which).
    LoadOutcome Load(const QString& chosenPath);

private:
    LoadOutcome Run(const QString& chosenPath);
    void ProcessLine(const ImportLineFields& fields);

    Commit m_commit;
};

} // namespace patchwell
