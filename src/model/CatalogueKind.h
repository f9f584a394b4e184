#pragma once

namespace patchwell {

// Which catalogue: the Windows updates (with the OS-versions patches), the third-party
// applications, an imported patch list, or the "Download Patches" listing of what the
// package tree holds, whose steps load the other catalogues on the way.
enum class CatalogueKind { Windows, ThirdParty, Imported, Downloaded };

} // namespace patchwell
