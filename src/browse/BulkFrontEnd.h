#pragma once

#include "transfer/ForwardingFrontEnd.h"

namespace patchwell {

// The front end as the loaders of a "Download Patches" run see it. A loader that meets a
// missing database gives the mode buttons back and hides the loading text; during the
// run that would let a second load fill the list beside it, so those two calls are held
// back until the run has listed its rows. Everything else passes through.
class BulkFrontEnd final : public ForwardingFrontEnd
{
public:
    using ForwardingFrontEnd::ForwardingFrontEnd;

    void SetVisible(Control control, bool visible) override;
    void SetEnabled(Control control, bool enabled) override;
};

} // namespace patchwell
