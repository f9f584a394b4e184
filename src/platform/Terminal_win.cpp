#include "platform/Terminal.h"

#include <windows.h>

#include <io.h>

namespace patchwell {
namespace {

HANDLE ConsoleOf(int descriptor)
{
    if (::_isatty(descriptor) == 0)
        return INVALID_HANDLE_VALUE;
    const auto handle = reinterpret_cast<HANDLE>(::_get_osfhandle(descriptor));
    DWORD mode = 0;
    // NUL is a character device too: only a console answers GetConsoleMode.
    return handle != INVALID_HANDLE_VALUE && ::GetConsoleMode(handle, &mode) ? handle
                                                                             : INVALID_HANDLE_VALUE;
}

} // namespace

bool IsCapableTerminal(int descriptor)
{
    const HANDLE console = ConsoleOf(descriptor);
    DWORD mode = 0;
    if (console == INVALID_HANDLE_VALUE || !::GetConsoleMode(console, &mode))
        return false;
    if (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING)
        return true;
    // Consoles before Windows 10 refuse the mode, and take no escape sequences.
    return ::SetConsoleMode(console, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != FALSE;
}

std::optional<int> TerminalColumns(int descriptor)
{
    const HANDLE console = ConsoleOf(descriptor);
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (console == INVALID_HANDLE_VALUE || !::GetConsoleScreenBufferInfo(console, &info))
        return std::nullopt;
    const int columns = info.srWindow.Right - info.srWindow.Left + 1;
    return columns > 0 ? std::optional<int>(columns) : std::nullopt;
}

} // namespace patchwell
