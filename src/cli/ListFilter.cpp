#include "cli/ListFilter.h"

#include "engine/FilterChoices.h"

#include "cli/CliObserver.h"
#include "engine/PatchEngine.h"

using namespace Qt::StringLiterals;

namespace patchwell {

QString TakeListFilter(QStringList& arguments, ListFilter& filter)
{
    const struct
    {
        QString name;
        std::optional<QString>* value;
        QString* source;
    } options[] = {
        {u"--bit"_s, &filter.bit, &filter.bitSource},
        {u"--os-version"_s, &filter.version, &filter.versionSource},
        // The filter's first name, which scripts may still use after the command.
        {u"--version"_s, &filter.version, &filter.versionSource},
        {u"--search"_s, &filter.search, &filter.searchSource},
    };
    QStringList rest;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        bool taken = false;
        for (const auto& option : options) {
            QString value;
            if (argument == option.name) {
                if (i + 1 >= arguments.size())
                    return option.name + u" needs a value"_s;
                value = arguments[++i];
            } else if (argument.startsWith(option.name + u'=')) {
                value = argument.sliced(option.name.size() + 1);
            } else {
                continue;
            }
            if (option.value->has_value())
                return option.name + u" is given twice"_s;
            *option.value = value;
            *option.source = option.name + u' ' + value;
            taken = true;
            break;
        }
        if (!taken)
            rest.append(argument);
    }
    arguments = rest;
    return {};
}

void ApplyListFilter(PatchEngine& engine, const CliObserver& observer, CatalogueKind browsed,
                     const ListFilter& filter)
{
    // The texts the window's combo boxes would show, "All" among them.
    const PatchFilter chosen = FilterFromChoices(filter.bit.value_or(observer.BitText()),
                                                 filter.version.value_or(observer.VersionText()));
    if (filter.bit || filter.version)
        engine.Filter(browsed, chosen);
    if (filter.search)
        engine.Search(browsed, chosen, *filter.search);
}

} // namespace patchwell
