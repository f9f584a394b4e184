// libFuzzer target for the database text and the field tokenizer, in memory: no file, no
// network. The input is a database file; its first byte chooses the separator of a free
// walk of each line. Checks: the fields of a walk are the line's runs between separators,
// in order, never empty; the patch and import lines give the fields the loaders rely on.
// Built and run by scripts/fuzz.
#include "catalogue/DatabaseText.h"
#include "catalogue/FieldTokenizer.h"
#include "catalogue/ImportLoader.h"

#include <cstddef>
#include <cstdint>

using namespace patchwell;

namespace {

void Check(bool condition)
{
    if (!condition)
        __builtin_trap();
}

void CheckWalk(QStringView line, QChar separator)
{
    QString joined;
    FieldTokenizer tokens(line);
    while (const auto field = tokens.Next(separator)) {
        Check(!field->isEmpty() && !field->contains(separator));
        joined += *field;
    }
    Check(tokens.AtEnd());
    QString expected = line.toString();
    expected.remove(separator);
    Check(joined == expected);
}

bool Plain(QStringView field)
{
    return !field.isEmpty() && !field.contains(u',');
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const QChar separator = QChar::fromLatin1(static_cast<char>(data[0]));
    const QByteArrayView bytes(reinterpret_cast<const char*>(data) + 1,
                               static_cast<qsizetype>(size - 1));
    const DatabaseText text = DatabaseText::FromBytes(bytes);
    text.ForEachLine([&](QStringView line) {
        Check(!line.isEmpty() && !line.contains(u'\n') && !line.contains(u'\r'));
        CheckWalk(line, separator);
        CheckWalk(line, u',');
        if (const auto fields = ParsePatchLine(line)) {
            Check(Plain(fields->kbArticle) && Plain(fields->severity) && Plain(fields->msBulletin));
            Check(!fields->description.contains(u','));
        }
        if (const auto fields = ParseImportLine(line)) {
            Check(CountCommas(line) == 5);
            for (QStringView field : {fields->kbArticle, fields->bitText, fields->version,
                                      fields->severity, fields->bulletin})
                Check(Plain(field));
            Check(!fields->description.contains(u','));
        }
        return true;
    });
    return 0;
}
