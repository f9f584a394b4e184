#pragma once

#include <optional>

namespace patchwell {

// Whether the descriptor is a terminal that takes cursor movements: a terminal, and TERM
// is set and not "dumb".
// The descriptor of standard error, for the calls below.
inline constexpr int kStandardError = 2;

bool IsCapableTerminal(int descriptor);

// The terminal's width in columns; nullopt when the descriptor is no terminal or does not
// say.
std::optional<int> TerminalColumns(int descriptor);

} // namespace patchwell
