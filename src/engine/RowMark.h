#pragma once

#include "transfer/RunObserver.h"

namespace patchwell {

// What the front ends show beside a listed patch after a download attempt (the window's
// column 4).
enum class RowMark { None, Failed, Downloaded };

inline RowMark MarkOf(const PackageEnd& end)
{
    return end.inPlace ? RowMark::Downloaded : RowMark::Failed;
}

} // namespace patchwell
