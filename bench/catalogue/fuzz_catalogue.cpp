// libFuzzer target for the field tokenizer and the two Windows catalogue loaders. The
// input holds up to five files separated by "@@\n": the patch list, its URL database, the
// OS-versions database, its URL database and the size cache. Built and run by
// scripts/fuzz (and briefly by scripts/test); size queries go to a dead local proxy.
#include "catalogue/FieldTokenizer.h"
#include "catalogue/LoadObserver.h"
#include "catalogue/OsPatchLoader.h"
#include "catalogue/PatchCatalogue.h"
#include "platform/Settings.h"
#include "transfer/DatabaseFetch.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>

using namespace patchwell;

namespace {

// Every row the loaders hand over must have the list's eleven columns, the serial first.
class RowShapeObserver final : public LoadObserver
{
public:
    void RowsAdded(const NumberedRows& rows) override
    {
        for (qsizetype row = 0; row < rows.RowCount(); ++row) {
            if (rows.TableOf(row).ColumnCount() != NumberedRows::kColumnCount - 1)
                __builtin_trap();
        }
    }
};

struct Folder
{
    Folder()
    {
        settings.programFolder = root.filePath(QStringLiteral("program"));
        settings.plainFolder = root.filePath(QStringLiteral("plain"));
        settings.key = Settings::DefaultKey();
        // Every size query goes to a proxy that is not there: whatever host a made-up URL
        // names, nothing leaves the machine, with or without a network namespace.
        settings.proxy = QStringLiteral("http://127.0.0.1:9");
        QDir().mkpath(settings.programFolder);
    }
    QTemporaryDir root;
    Settings settings;
};

void WriteScrambled(const Settings& settings, DatabaseFile file, QByteArray bytes)
{
    for (qsizetype i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>(static_cast<std::uint8_t>(bytes[i]) ^
                                     settings.key[static_cast<std::size_t>(i % 8)]);
    QFile out(LocalCopyPath(settings, file));
    if (out.open(QIODevice::WriteOnly | QIODevice::Truncate))
        out.write(bytes);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static Folder folder;
    const QByteArray input(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    QList<QByteArray> parts;
    qsizetype from = 0;
    while (parts.size() < 4) {
        const qsizetype at = input.indexOf("@@\n", from);
        if (at < 0)
            break;
        parts.append(input.mid(from, at - from));
        from = at + 3;
    }
    parts.append(input.mid(from));
    while (parts.size() < 5)
        parts.append(QByteArray());

    // The tokenizer on its own, line by line.
    for (const QByteArray& line : parts[0].split('\n')) {
        const QString text = QString::fromLatin1(line);
        if (const auto fields = ParsePatchLine(text)) {
            if (fields->kbArticle.isEmpty() || fields->kbArticle.contains(u','))
                __builtin_trap();
        }
        FieldTokenizer tokens(text);
        while (tokens.Next(u',')) {
        }
    }

    const Settings& settings = folder.settings;
    WriteScrambled(settings, DatabaseFile::Win10Patches, parts[0]);
    WriteScrambled(settings, DatabaseFile::Win10Urls, parts[1]);
    WriteScrambled(settings, DatabaseFile::OsVersions, parts[2]);
    WriteScrambled(settings, DatabaseFile::OsVersionUrls, parts[3]);
    QFile sizes(SizeCachePath(settings));
    if (sizes.open(QIODevice::WriteOnly | QIODevice::Truncate))
        sizes.write(parts[4]);
    sizes.close();

    RowShapeObserver observer;
    std::atomic<bool> modeChosen = true;
    OsPatchLoader loader(
        settings, observer, {}, [](PatchCatalogue&&, LoadPurpose) { return true; }, modeChosen);
    const LoadPurpose purpose =
        size > 0 && (data[0] & 1) != 0 ? LoadPurpose::FindDownloaded : LoadPurpose::ListCatalogue;
    const LoadOutcome outcome = loader.LoadOsPatchDatabase(purpose);
    // A patch list that does not read as a catalogue is no database; anything else loads.
    QByteArray plain = parts[0];
    plain.replace("\n", "\r\n");
    const bool noCatalogue = !LooksLikeCatalogueText(plain);
    if (outcome != (noCatalogue ? LoadOutcome::DatabaseNotFound : LoadOutcome::Completed) ||
        modeChosen)
        __builtin_trap();
    return 0;
}
