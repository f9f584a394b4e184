#pragma once

#include <QHash>
#include <QString>
#include <QStringView>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>

namespace patchwell {

class IniDocument;

// The package sizes known so far, in "PatchSize.ini" of the program folder: section the
// patch's section name, key the variant's key, value the size in bytes.
class PatchSizeCache
{
public:
    // Reads the file once; a missing file is a cache without entries.
    explicit PatchSizeCache(QString path);
    ~PatchSizeCache();

    // When a value is stored under section and key: size becomes the number it starts
    // with (unchanged when it starts otherwise) and sizeText the display text of size.
    // An absent or empty value leaves both as the caller put them.
    void Lookup(QStringView section, QStringView key, std::int64_t& size, QString& sizeText) const;
    // Writes size under section and key (0 too: a size the server did not report).
    bool Store(const QString& section, const QString& key, std::int64_t size);

    // The non-negative decimal number a cached value starts with.
    static std::optional<std::int64_t> ParseSize(QStringView value);

private:
    std::optional<QString> Value(QStringView section, QStringView key) const;

    QString m_path;
    std::shared_ptr<const IniDocument> m_document;
    // What this object stored, ahead of the document it read at the start.
    QHash<std::pair<QString, QString>, QString> m_stored;
};

} // namespace patchwell
