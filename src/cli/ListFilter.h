#pragma once

#include "engine/CatalogueFilter.h"

#include <QString>
#include <QStringList>
#include <optional>

namespace patchwell {

class CliObserver;
class PatchEngine;

// The texts --bit, --os-version and --search give a `list` or `download` command: the two
// filter texts and the search text.
struct ListFilter
{
    std::optional<QString> bit;
    std::optional<QString> version;
    std::optional<QString> search;
    // How messages name each value: as it was given ("--bit x86", "PATCHWELL_BIT=x86").
    QString bitSource;
    QString versionSource;
    QString searchSource;

    bool IsEmpty() const { return !bit && !version && !search; }
};

// Takes "--bit B", "--os-version V" (or "--version V") and "--search S" (or "--bit=B" ...)
// out of arguments,
// leaving the other words in their order. Returns why the words are not a valid filter
// (a missing value, an option given twice), or an empty text.
QString TakeListFilter(QStringList& arguments, ListFilter& filter);

// Once a load has filled the list: the filter texts given replace those the load chose
// and filter the list once, then the search text searches it.
void ApplyListFilter(PatchEngine& engine, const CliObserver& observer, CatalogueKind browsed,
                     const ListFilter& filter);

} // namespace patchwell
