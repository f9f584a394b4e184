// "Load From DB" on a generated catalogue with every size cached, against the time it
// takes merely to read the same files and split them into lines and fields.
#include "engine/EngineObserver.h"
#include "engine/EngineTexts.h"
#include "engine/PatchEngine.h"
#include "platform/EightBitText.h"
#include "platform/Settings.h"
#include "transfer/DatabaseFetch.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

using namespace patchwell;
using namespace Qt::StringLiterals;

namespace {

// The default catalogue lists 70,000 rows: 3 a patch line, 5 an OS-versions line.
int patchLines = 20000;
// The names a line takes lie at offsets 0 to 44 in steps of 11, so with 50 names the five of one
// OS-versions line differ from each other.
constexpr int kVersionNames = 50;
int versionLines = 2000;
constexpr int kNamesPerVersionLine = 5;
constexpr int kRuns = 3;

// Keeps the rows, as a window does; everything else is ignored.
class RowKeeper final : public EngineObserver
{
public:
    void RowsAdded(const NumberedRows& rows) override
    {
        std::lock_guard lock(m_mutex);
        m_rows += rows.RowCount();
    }
    // main passes the same observer to the engine of each run, so the rows of an earlier run add
    // up in m_rows unless this is called in between.
    void RowsReset() override
    {
        std::lock_guard lock(m_mutex);
        m_rows = 0;
    }
    int RowCount()
    {
        std::lock_guard lock(m_mutex);
        return static_cast<int>(m_rows);
    }
    void ProblemFound(const LoadProblem& problem) override
    {
        std::fprintf(stderr, "message: %s\n", qPrintable(ProblemMessage(problem)));
    }

private:
    std::mutex m_mutex;
    qsizetype m_rows = 0;
};

// XORs each byte with the key byte at its position modulo 8, so byte 9 meets key[1]. Applying it
// twice with the same key gives the input back. The array comes by value, so the caller's plain
// text stays as it was.
QByteArray Scramble(QByteArray plain, const ScrambleKey& key)
{
    for (qsizetype i = 0; i < plain.size(); ++i)
        plain[i] = static_cast<char>(static_cast<std::uint8_t>(plain[i]) ^
                                     key[static_cast<std::size_t>(i % 8)]);
    return plain;
}

// A failed open or a short write is only reported on stderr; the caller is not told and goes on.
// The folder must already exist, as QFile does not create it.
void Write(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
}

// plainCopies: also writes the databases unscrambled there, as the reference reads them.
void Generate(const Settings& settings, const QString& plainCopies = {})
{
    const char* releases[] = {"22H2", "21H2", "21H1", "20H2"};
    QByteArray list, urls, sizes, versions, versionUrls;
    list.reserve(2 << 20);
    urls.reserve(8 << 20);
    sizes.reserve(4 << 20);
    for (int r = 0; r < 4; ++r) {
        list += "[" + QByteArray(releases[r]) + "]\n";
        // Deals the patches out to the releases in turn: with r = 1 the section [21H2] gets 1, 5,
        // 9 and so on, so each number is used once in the whole list.
        for (int i = r; i < patchLines; i += 4) {
            // Articles of patch lines start at 5000000 and those of OS-versions lines at 7000000,
            // so their sections do not collide up to two million patch lines.
            const QByteArray kb = "KB" + QByteArray::number(5000000 + i);
            list += QByteArray::number(i) + "=" + kb + ",Critical,MS23-" +
                    QByteArray::number(i % 97) + ",Cumulative Update number " +
                    QByteArray::number(i) + " for Windows\n";
            urls += "[" + kb + "]\n";
            sizes += "[" + kb + "]\n";
            // The same three keys go under the article's section in the URL database and in the
            // size cache, so each URL has a cached size.
            for (const QByteArray& variant :
                 {"WIN10X64" + QByteArray(releases[r]), "WIN10" + QByteArray(releases[r]),
                  "WIN11X64" + QByteArray(releases[r])}) {
                urls += variant + "=https://packages.invalid/windows/" + kb + "/" +
                        variant.toLower() + "-" + kb.toLower() + ".msu\n";
                sizes += variant + "=" + QByteArray::number(1000000 + i * 37) + "\n";
            }
        }
    }
    versions += "[OsVersions]\ncount=" + QByteArray::number(kVersionNames) + "\n";
    // Odd numbers become X64 and even ones X86, as in 1=OSV_1_X64 and 2=OSV_2_X86. The loop over
    // the OS-versions lines builds its names by the same rule, and the two must change together
    // for the names to match.
    for (int n = 1; n <= kVersionNames; ++n)
        versions +=
            QByteArray::number(n) + "=OSV_" + QByteArray::number(n) + (n % 2 ? "_X64\n" : "_X86\n");
    versions += "[DATA]\n";
    for (int i = 0; i < versionLines; ++i) {
        const QByteArray kb = "KB" + QByteArray::number(7000000 + i);
        versions += QByteArray::number(i) + "=" + kb + ",Important,MS23-X,OS version update " +
                    QByteArray::number(i) + "\n";
        versionUrls += "[" + kb + "]\n";
        sizes += "[" + kb + "]\n";
        for (int k = 0; k < kNamesPerVersionLine; ++k) {
            const int n = 1 + (i + k * 11) % kVersionNames;
            const QByteArray name = "OSV_" + QByteArray::number(n) + (n % 2 ? "_X64" : "_X86");
            versionUrls +=
                name + "=https://packages.invalid/versions/" + kb + "/" + name + ".msu\n";
            sizes += name + "=" + QByteArray::number(2000000 + i * 53) + "\n";
        }
    }
    if (!plainCopies.isEmpty()) {
        QDir().mkpath(plainCopies);
        // Pointers keep the large arrays from being copied into the list. The size cache is left
        // out because it is written unscrambled anyway.
        for (const auto& [file, bytes] : {std::pair{DatabaseFile::Win10Patches, &list},
                                          {DatabaseFile::Win10Urls, &urls},
                                          {DatabaseFile::OsVersions, &versions},
                                          {DatabaseFile::OsVersionUrls, &versionUrls}})
            Write(plainCopies + u'/' + QFileInfo(LocalCopyPath(settings, file)).fileName(), *bytes);
    }
    Write(LocalCopyPath(settings, DatabaseFile::Win10Patches), Scramble(list, settings.key));
    Write(LocalCopyPath(settings, DatabaseFile::Win10Urls), Scramble(urls, settings.key));
    Write(LocalCopyPath(settings, DatabaseFile::OsVersions), Scramble(versions, settings.key));
    Write(LocalCopyPath(settings, DatabaseFile::OsVersionUrls),
          Scramble(versionUrls, settings.key));
    Write(SizeCachePath(settings), sizes);
}

// The reference: read each input, decode it as the loader does and split it into lines
// and fields, nothing more.
std::size_t ReadAndSplit(const Settings& settings)
{
    std::size_t fields = 0;
    for (const QString& path :
         {LocalCopyPath(settings, DatabaseFile::Win10Patches),
          LocalCopyPath(settings, DatabaseFile::Win10Urls),
          LocalCopyPath(settings, DatabaseFile::OsVersions),
          LocalCopyPath(settings, DatabaseFile::OsVersionUrls), SizeCachePath(settings)}) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QString text = DecodeEightBit(file.readAll());
        for (const QString& line : text.split(u'\n', Qt::SkipEmptyParts))
            fields += static_cast<std::size_t>(line.split(u',', Qt::SkipEmptyParts).size());
    }
    return fields;
}

template <typename Work> double Seconds(Work work)
{
    std::vector<double> times;
    for (int run = 0; run < kRuns; ++run) {
        const auto start = std::chrono::steady_clock::now();
        work();
        times.push_back(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    // --write-catalogue DIR: leaves the generated program folder in DIR (for measuring
    // whole patchwell-cli processes on it) and ends; --plain-copies DIR also leaves the
    // databases unscrambled in DIR. --rows N: a catalogue of about N
    // rows, in the default one's proportions.
    const QStringList arguments = QCoreApplication::arguments();
    // Index 0 is the program itself and -1 means absent, hence rows > 0. An option that stands
    // last, without its value, is ignored.
    if (const qsizetype rows = arguments.indexOf(u"--rows"_s);
        rows > 0 && rows + 1 < arguments.size()) {
        const int wanted = arguments[rows + 1].toInt();
        // 35 is the smallest catalogue in these proportions: one OS-versions line of 5 rows and
        // ten patch lines of 3. toInt gives 0 for text that is no number, so that ends here too.
        if (wanted < 35) {
            std::fprintf(stderr, "--rows needs a number of at least 35\n");
            return 2;
        }
        // The division rounds down: --rows 1000 gives 28 and 280 lines, which is 980 rows.
        versionLines = wanted / 35;
        patchLines = versionLines * 10;
    }
    const qsizetype write = arguments.indexOf(u"--write-catalogue"_s);
    if (write > 0 && write + 1 < arguments.size()) {
        Settings settings;
        settings.programFolder = arguments[write + 1];
        settings.key = Settings::DefaultKey();
        QDir().mkpath(settings.programFolder);
        const qsizetype plain = arguments.indexOf(u"--plain-copies"_s);
        Generate(settings,
                 plain > 0 && plain + 1 < arguments.size() ? arguments[plain + 1] : QString());
        return 0;
    }
    QTemporaryDir root;
    Settings settings;
    settings.programFolder = root.filePath(u"program"_s);
    settings.plainFolder = root.filePath(u"plain"_s);
    settings.key = Settings::DefaultKey();
    QDir().mkpath(settings.programFolder);
    Generate(settings);

    std::size_t fields = 0;
    const double reference = Seconds([&] { fields = ReadAndSplit(settings); });

    RowKeeper observer;
    int rows = 0;
    LoadOutcome outcome = LoadOutcome::Failed;
    const double load = Seconds([&] {
        // Built anew for each run, so no run starts with an engine that has already loaded; making
        // and destroying the engine is part of the measured time.
        PatchEngine engine(settings, observer, PatchEngine::Delivery::WaitVerbs);
        engine.LoadCatalogue(CatalogueKind::Windows);
        // The outcome and the row count are read only after this wait, once the load has ended.
        engine.WaitForLoad();
        outcome = engine.LastLoadOutcome();
        rows = observer.RowCount();
    });

    std::printf("catalogue: %d patch lines, %d OS-versions lines x %d names; %d rows listed\n",
                patchLines, versionLines, kNamesPerVersionLine, rows);
    std::printf("read and split (%zu fields): %8.3f s\n", fields, reference);
    std::printf("Load From DB (%s):        %8.3f s   (goal < 2 s)\n",
                outcome == LoadOutcome::Completed ? "completed" : "NOT completed", load);
    std::printf("ratio load / read-and-split: %.1f   (goal < 5)\n", load / reference);
    // The exit code tells whether the last run completed; a missed time goal shows only in the
    // printed figures.
    return outcome == LoadOutcome::Completed ? 0 : 1;
}
