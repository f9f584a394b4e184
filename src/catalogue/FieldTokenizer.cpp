/*
 * Cuts fields out of a line from left to right without copying: the views point into the caller's
 * text, which must outlive them.
 */
#include "catalogue/FieldTokenizer.h"

namespace patchwell {

std::optional<QStringView> FieldTokenizer::Next(QChar separator)
{
    const qsizetype size = m_line.size();
    while (m_position < size && m_line[m_position] == separator)
        ++m_position;
    if (m_position >= size)
        return std::nullopt;
    const qsizetype start = m_position;
    while (m_position < size && m_line[m_position] != separator)
        ++m_position;
    const QStringView field = m_line.sliced(start, m_position - start);
    if (m_position < size)
        ++m_position;
    return field;
}

qsizetype CountCommas(QStringView line)
{
    return line.count(u',');
}

std::optional<PatchLineFields> ParsePatchLine(QStringView line)
{
    FieldTokenizer tokens(line);
    if (!tokens.Next(u'='))
        return std::nullopt;
    PatchLineFields fields;
    // Since a run of commas counts as one, an empty field moves the later ones forward:
    // "a=KB1,,MS2,text" gives severity "MS2", bulletin "text" and an empty description.
    for (QStringView* field : {&fields.kbArticle, &fields.severity, &fields.msBulletin}) {
        const auto taken = tokens.Next(u',');
        if (!taken)
            return std::nullopt;
        *field = *taken;
    }
    fields.description = tokens.Next(u',').value_or(QStringView());
    return fields;
}

} // namespace patchwell
