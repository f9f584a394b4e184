// The first search keystroke after "Load From DB" of 100,000 entries, through the engine,
// against the keystrokes after it (goal: each under 16 ms).
#include "engine/EngineTexts.h"
#include "engine/PatchEngine.h"
#include "transfer/DatabaseFetch.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

using namespace patchwell;
using namespace Qt::StringLiterals;

namespace {

constexpr int kLines = 33334; // three variants each
constexpr double kGoalMs = 16;

// Serves the load and the searches alike: main clears m_loading in between, so m_rows holds the
// loaded rows and m_lists the number of times rows were handed over after that.
class RowCounter final : public EngineObserver
{
public:
    void RowsAdded(const NumberedRows& rows) override
    {
        // The load hands its rows over numbered; a search's rows count as lists shown.
        if (m_loading)
            m_rows += static_cast<std::size_t>(rows.RowCount());
        else
            ++m_lists;
    }
    void ProblemFound(const LoadProblem& problem) override
    {
        std::fprintf(stderr, "message: %s\n", qPrintable(ProblemMessage(problem)));
    }
    std::size_t m_rows = 0;
    int m_lists = 0;
    bool m_loading = true;
};

// A null key writes the bytes as they are; otherwise each byte is XORed with the key byte at its
// position modulo 8. bytes is a copy, so the caller's text stays plain.
void Write(const QString& path, QByteArray bytes, const ScrambleKey* key)
{
    if (key) {
        for (qsizetype i = 0; i < bytes.size(); ++i)
            bytes[i] = static_cast<char>(static_cast<std::uint8_t>(bytes[i]) ^
                                         (*key)[static_cast<std::size_t>(i % 8)]);
    }
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
}

double Ms(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
        .count();
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    QTemporaryDir root;
    Settings settings;
    settings.programFolder = root.filePath(u"program"_s);
    settings.plainFolder = root.filePath(u"plain"_s);
    settings.key = Settings::DefaultKey();
    QDir().mkpath(settings.programFolder);
    // One release section holds all the patches, so each variant key below ends in 22H2.
    QByteArray list = "[22H2]\n", urls, sizes;
    for (int i = 0; i < kLines; ++i) {
        const QByteArray kb = "KB" + QByteArray::number(6000000 + i);
        list += QByteArray::number(i) + "=" + kb + ",Critical,MS24-" + QByteArray::number(i % 89) +
                ",Security update " + QByteArray::number(i) + " for the system\n";
        urls += "[" + kb + "]\n";
        sizes += "[" + kb + "]\n";
        for (const char* variant : {"WIN10X6422H2", "WIN1022H2", "WIN11X6422H2"}) {
            urls +=
                QByteArray(variant) + "=https://packages.invalid/" + kb + "/" + variant + ".msu\n";
            sizes += QByteArray(variant) + "=" + QByteArray::number(100000 + i) + "\n";
        }
    }
    Write(LocalCopyPath(settings, DatabaseFile::Win10Patches), list, &settings.key);
    Write(LocalCopyPath(settings, DatabaseFile::Win10Urls), urls, &settings.key);
    Write(SizeCachePath(settings), sizes, nullptr);

    RowCounter observer;
    // One engine serves the load and all the searches, so the first text meets an engine that has
    // not searched yet and the later ones meet one that has.
    PatchEngine engine(settings, observer, PatchEngine::Delivery::WaitVerbs);
    const auto loadStart = std::chrono::steady_clock::now();
    engine.LoadCatalogue(CatalogueKind::Windows);
    engine.WaitForLoad();
    const double load = Ms(loadStart);
    // Must follow WaitForLoad: cleared earlier, rows of the load would be counted as lists.
    observer.m_loading = false;

    // The first text comes back as the last one, which separates the cost of being first from the
    // cost of this particular text. The others differ in how much they match: "kb600" occurs in
    // the first 10,000 articles, "system" in every description.
    const QString texts[] = {u"update 1"_s, u"update 12"_s, u"update 123"_s, u"upd"_s,
                             u"system"_s,   u"ms24-7"_s,    u"kb600"_s,      u"update 1"_s};
    std::vector<double> times;
    for (const QString& text : texts) {
        const auto start = std::chrono::steady_clock::now();
        engine.Search(CatalogueKind::Windows, {}, text);
        times.push_back(Ms(start));
    }
    // Leaves out the first time, so seven remain and index 3 is their median; the repeated first
    // text is among them.
    std::vector<double> later(times.begin() + 1, times.end());
    std::sort(later.begin(), later.end());
    std::printf("bench_first_search: %zu rows loaded in %.0f ms\n", observer.m_rows, load);
    std::printf("  first keystroke after the load: %7.2f ms   (goal < %.0f ms)\n", times.front(),
                kGoalMs);
    std::printf("  later keystrokes: median %7.2f ms, worst %7.2f ms; the first text again: "
                "%7.2f ms\n",
                later[later.size() / 2], later.back(), times.back());
    std::printf("  ratio first / later median: %.1f\n", times.front() / later[later.size() / 2]);
    // Fails when no search handed over rows, as the times would then say little; a missed goal
    // does not change the exit code.
    return observer.m_lists == 0;
}
