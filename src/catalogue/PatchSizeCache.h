#pragma once

#include "platform/PrivateProfile.h"

#include <QHash>
#include <QString>
#include <QStringView>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace patchwell {

// How long sizes learnt may wait in memory before they are written.
inline constexpr std::chrono::milliseconds kSizeFlushInterval{3000};

// The package sizes known so far, in "PatchSize.ini" of the program folder: section the
// patch's section name, key the variant's key, value the size in bytes. Sizes learnt are
// kept in memory and written in batches (see Flush); one object is used by one thread.
class PatchSizeCache
{
public:
    // Reads the file once; a missing file is a cache without entries. Store writes what
    // it holds once flushInterval has passed since the last write.
    explicit PatchSizeCache(QString path,
                            std::chrono::milliseconds flushInterval = kSizeFlushInterval);
    // Flushes what is still unwritten.
    ~PatchSizeCache();
    PatchSizeCache(const PatchSizeCache&) = delete;
    PatchSizeCache& operator=(const PatchSizeCache&) = delete;

    // When a value is stored under section and key: size becomes the number it starts
    // with (unchanged when it starts otherwise) and sizeText the display text of size.
    // An absent or empty value leaves both as the caller put them.
    void Lookup(QStringView section, QStringView key, std::int64_t& size, QString& sizeText) const;
    // Keeps size under section and key (0 too: a size the server did not report) for the
    // next flush, which it makes itself when one is due. False when that flush failed.
    bool Store(const QString& section, const QString& key, std::int64_t size);
    // Writes every size stored since the last flush in one atomic replacement of the file,
    // merged under a lock with what is on disk now (the server's list and what other
    // programs wrote stay, line for line). False when the file cannot be written: the old
    // file stays as it was, the sizes stay unwritten for the next flush, and LastError()
    // says why. True at once when nothing is unwritten.
    bool Flush();
    // Why the last failed flush failed (or the file was refused when read); none after a
    // successful flush.
    const Error& LastError() const { return m_lastError; }
    // How many stored sizes are not written yet.
    std::size_t Unwritten() const { return m_unwritten.size(); }

    // The non-negative decimal number a cached value starts with.
    static std::optional<std::int64_t> ParseSize(QStringView value);

private:
    QString m_path;
    std::chrono::milliseconds m_flushInterval;
    std::chrono::steady_clock::time_point m_lastFlush;
    std::shared_ptr<const IniDocument> m_document;
    // The section the last look-up found in m_document: a loader asks for the variants of
    // one patch one after another.
    mutable std::optional<QString> m_lastSection;
    mutable qsizetype m_lastSectionIndex = -1;
    // What this object stored, ahead of the document it read at the start.
    QHash<std::pair<QString, QString>, QString> m_stored;
    // Stored and not yet written, in the order stored; a key stored again is written once.
    std::vector<PrivateProfile::IniEntry> m_unwritten;
    QHash<std::pair<QString, QString>, std::size_t> m_unwrittenIndex;
    Error m_lastError;
};

} // namespace patchwell
