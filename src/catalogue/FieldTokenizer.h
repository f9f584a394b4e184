#pragma once

#include <QStringView>
#include <optional>

namespace patchwell {

// Splits a database line into fields. Separators directly after a separator are skipped,
// so a run of them counts as one and an empty field is never returned.
class FieldTokenizer
{
public:
    explicit FieldTokenizer(QStringView line) : m_line(line) {}

    // Skips separators, then returns the text up to the next separator (or the end of
    // the line) and moves past that separator. nullopt when only separators are left.
    std::optional<QStringView> Next(QChar separator);

    bool AtEnd() const { return m_position >= m_line.size(); }

private:
    QStringView m_line;
    qsizetype m_position = 0;
};

// The four value fields of a patch line "name=kbArticle,severity,msBulletin,description".
struct PatchLineFields
{
    QStringView kbArticle;
    QStringView severity;
    QStringView msBulletin;
    QStringView description; // empty when the line has none
};

// Number of commas in the line.
qsizetype CountCommas(QStringView line);

// Takes the name up to the first "=" (discarded) and the four value fields. nullopt when
// the name, kbArticle, severity or msBulletin cannot be taken. Fields are not trimmed.
std::optional<PatchLineFields> ParsePatchLine(QStringView line);

} // namespace patchwell
