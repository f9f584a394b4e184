#pragma once

#include <QProcessEnvironment>

namespace patchwell {

// Whether a window system can be reached before Qt is asked for one, since Qt ends the
// process when it cannot connect. A platform named in QT_QPA_PLATFORM (offscreen, a
// framebuffer...) is taken on trust; an X11 display must accept a connection on its
// socket; a Wayland display's socket must exist.
bool DisplayReachable(const QProcessEnvironment& environment);

} // namespace patchwell
