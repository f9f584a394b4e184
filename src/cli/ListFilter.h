#pragma once

#include <QString>
#include <QStringList>
#include <optional>

namespace patchwell {

class CatalogueController;
class FrontEnd;

// The texts --bit, --version and --search give a `list` or `download` command: the two
// combo texts and the search box text of the dialog.
struct ListFilter
{
    std::optional<QString> bit;
    std::optional<QString> version;
    std::optional<QString> search;

    bool IsEmpty() const { return !bit && !version && !search; }
};

// Takes "--bit B", "--version V" and "--search S" (or "--bit=B" ...) out of arguments,
// leaving the other words in their order. Returns why the words are not a valid filter
// (a missing value, an option given twice), or an empty text.
QString TakeListFilter(QStringList& arguments, ListFilter& filter);

// What the dialog does with these texts once a load has filled the list: the combo texts
// are set and make one combo change, then the search text is typed into the search box.
void ApplyListFilter(CatalogueController& controller, FrontEnd& frontEnd, const ListFilter& filter);

} // namespace patchwell
