/*
 * Filters two kinds of call on their way to the forwarding base class: hiding the loading text and
 * enabling a mode button stop here. Showing that text, disabling those buttons and calls for other
 * controls go on.
 */
#include "browse/BulkFrontEnd.h"

namespace patchwell {
namespace {

bool IsModeButton(Control control)
{
    return control == Control::RadioLoadFromDb || control == Control::RadioImportDb ||
           control == Control::RadioThirdParty || control == Control::RadioDownloadPatches;
}

} // namespace

void BulkFrontEnd::SetVisible(Control control, bool visible)
{
    if (control == Control::LoadingLabel && !visible)
        return;
    ForwardingFrontEnd::SetVisible(control, visible);
}

void BulkFrontEnd::SetEnabled(Control control, bool enabled)
{
    if (IsModeButton(control) && enabled)
        return;
    ForwardingFrontEnd::SetEnabled(control, enabled);
}

} // namespace patchwell
