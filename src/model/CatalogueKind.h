#pragma once

#include <QString>

namespace patchwell {

// Which catalogue: the Windows updates (with the OS-versions patches), the third-party
// applications, an imported patch list, or the "Download Patches" listing of what the
// package tree holds, whose steps load the other catalogues on the way.
enum class CatalogueKind { Windows, ThirdParty, Imported, Downloaded };

// The one word a catalogue goes by on the command line and in the history: "windows",
// "third-party", "import", "downloaded".
QString CatalogueWord(CatalogueKind kind);

} // namespace patchwell
