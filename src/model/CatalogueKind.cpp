/*
 * Turns a catalogue kind into its fixed word through one switch; a value that is no enumerator
 * gives a null string.
 */
#include "model/CatalogueKind.h"

using namespace Qt::StringLiterals;

namespace patchwell {

QString CatalogueWord(CatalogueKind kind)
{
    switch (kind) {
    case CatalogueKind::Windows:
        return u"windows"_s;
    case CatalogueKind::ThirdParty:
        return u"third-party"_s;
    case CatalogueKind::Imported:
        return u"import"_s;
    case CatalogueKind::Downloaded:
        return u"downloaded"_s;
    }
    return {};
}

} // namespace patchwell
