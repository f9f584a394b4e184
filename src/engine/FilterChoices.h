#pragma once

#include "engine/CatalogueFilter.h"

#include <QString>
#include <QStringList>
#include <algorithm>

namespace patchwell {

// How the front ends show the engine's facets as the window's combo boxes do: "All" is
// their word for no filter, which the engine never sees.

// The choices of the OS-bit filter once a load has found version names.
inline QStringList BitChoices()
{
    return {QStringLiteral("All"), QStringLiteral("X86"), QStringLiteral("X64")};
}

// Adds choices to a filter's items as the window's combo boxes take them (sorted without
// regard to case, an added item after those equal to it) and returns the item a load
// selects: the first that starts with "All"; empty when none does.
inline QString AddFilterChoices(QStringList& items, const QStringList& added)
{
    items += added;
    std::stable_sort(items.begin(), items.end(), [](const QString& a, const QString& b) {
        return a.compare(b, Qt::CaseInsensitive) < 0;
    });
    for (const QString& item : items) {
        if (item.startsWith(QStringLiteral("All"), Qt::CaseInsensitive))
            return item;
    }
    return {};
}

// The filter two texts chosen as the window's combo boxes show them stand for: "All", in
// any letter case, or no text at all restricts nothing.
inline PatchFilter FilterFromChoices(const QString& bitText, const QString& versionText)
{
    const auto value = [](const QString& text) -> std::optional<QString> {
        if (text.isEmpty() || text.compare(QStringLiteral("All"), Qt::CaseInsensitive) == 0)
            return std::nullopt;
        return text;
    };
    return {value(bitText), value(versionText)};
}

} // namespace patchwell
