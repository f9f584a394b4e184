/*
 * Remembers package sizes in a profile file, by section and key, so that later loads need not ask
 * for them again. The file is read once, at construction; sizes stored afterwards are kept in
 * m_stored, which Lookup asks first, and queued in m_unwritten until Flush writes them together.
 * Store flushes when the interval has passed, and the destructor writes what is left.
 */
#include "catalogue/PatchSizeCache.h"

#include "platform/PrivateProfile.h"
#include "transfer/RemoteSize.h"

#include <limits>

namespace patchwell {
namespace {

// Trimmed and folded, so that " KB1" and "kb1" meet in one entry.
std::pair<QString, QString> FoldedKey(QStringView section, QStringView key)
{
    return {section.trimmed().toString().toCaseFolded(), key.trimmed().toString().toCaseFolded()};
}

// Reads the leading digits and ignores what follows: "+120 KB" gives 120, while "-5", "KB" and an
// empty text give no number. It is a template so that Latin-1 bytes can be parsed without first
// being turned into a QString.
template <typename View> std::optional<std::int64_t> ParseSizeIn(View value)
{
    value = value.trimmed();
    if (value.startsWith(u'+'))
        value = value.sliced(1);
    const auto code = [&](qsizetype i) { return QChar(value[i]).unicode(); };
    if (value.isEmpty() || code(0) < u'0' || code(0) > u'9')
        return std::nullopt;
    constexpr std::int64_t kMaximum = std::numeric_limits<std::int64_t>::max();
    std::int64_t number = 0;
    for (qsizetype i = 0; i < value.size() && code(i) >= u'0' && code(i) <= u'9'; ++i) {
        const int digit = code(i) - u'0';
        // Tests before multiplying, so the sum cannot overflow. With 922337203685477580 read so
        // far, a further 7 still fits and gives the maximum exactly; an 8 returns the maximum.
        if (number > (kMaximum - digit) / 10)
            return kMaximum;
        number = number * 10 + digit;
    }
    return number;
}

} // namespace

PatchSizeCache::PatchSizeCache(QString path, std::chrono::milliseconds flushInterval)
    : m_path(std::move(path)), m_flushInterval(flushInterval),
      m_lastFlush(std::chrono::steady_clock::now())
{
    auto loaded = PrivateProfile::Load(m_path, FileTrust::OwnFile);
    if (!loaded)
        m_lastError = loaded.Failure();
    // Null when the file could not be loaded; Lookup then knows just the sizes stored during this
    // run.
    m_document = std::move(loaded).ValueOr(nullptr);
}

PatchSizeCache::~PatchSizeCache()
{
    Flush();
}

std::optional<std::int64_t> PatchSizeCache::ParseSize(QStringView value)
{
    return ParseSizeIn(value);
}

// Without an entry both results stay as the caller set them. With an entry that is no number, size
// keeps the caller's value and sizeText is made from it.
void PatchSizeCache::Lookup(QStringView section, QStringView key, std::int64_t& size,
                            QString& sizeText) const
{
    std::optional<std::int64_t> parsed;
    const auto stored =
        m_stored.isEmpty() ? m_stored.cend() : m_stored.constFind(FoldedKey(section, key));
    if (stored != m_stored.cend()) {
        if (stored->isEmpty())
            return;
        parsed = ParseSize(*stored);
    } else {
        if (!m_document)
            return;
        // Remembers the last section, because lookups for the variants of one patch follow each
        // other. The method is const yet changes this memory, so two threads must not run it on
        // one cache at the same time without a lock.
        if (!m_lastSection || section != *m_lastSection) {
            m_lastSection = section.toString();
            m_lastSectionIndex = m_document->SectionIndex(section);
        }
        // Straight from the file's bytes: a number is ASCII, which needs no decoding.
        const auto bytes = m_document->ValueBytesIn(m_lastSectionIndex, key);
        if (!bytes || bytes->isEmpty())
            return;
        parsed = IsAscii(*bytes) ? ParseSizeIn(QLatin1StringView(*bytes))
                                 : ParseSize(DecodeEightBit(*bytes, m_document->Encoding()));
    }
    if (parsed)
        size = *parsed;
    sizeText = FormatSizeText(size);
}

// True may mean that the size is merely queued; false comes from a Flush that failed.
bool PatchSizeCache::Store(const QString& section, const QString& key, std::int64_t size)
{
    const QString value = QString::number(size);
    auto folded = FoldedKey(section, key);
    const auto unwritten = m_unwrittenIndex.constFind(folded);
    if (unwritten != m_unwrittenIndex.cend()) {
        // A second size for a queued key replaces the first in place, so one write holds a single
        // value per key.
        m_unwritten[*unwritten].value = value;
    } else {
        m_unwrittenIndex.insert(folded, m_unwritten.size());
        m_unwritten.push_back({section, key, value});
    }
    m_stored.insert(std::move(folded), value);
    if (std::chrono::steady_clock::now() - m_lastFlush < m_flushInterval)
        return true;
    return Flush();
}

bool PatchSizeCache::Flush()
{
    // A failed write is retried only after the interval, not at every store.
    m_lastFlush = std::chrono::steady_clock::now();
    // A cache refused when it was read (another account's file, a link) is reported too.
    if (m_unwritten.empty())
        return !m_lastError;
    // On failure the queue is kept, so the next Flush tries the same sizes again.
    if (Error error = PrivateProfile::WriteStrings(m_path, m_unwritten)) {
        m_lastError = std::move(error);
        return false;
    }
    m_lastError = {};
    // Just the queue is emptied. m_stored stays, because m_document still shows the file as it was
    // at construction.
    m_unwritten.clear();
    m_unwrittenIndex.clear();
    return true;
}

} // namespace patchwell
