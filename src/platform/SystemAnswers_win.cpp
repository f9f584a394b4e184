#include "platform/SystemAnswers.h"

#include <QDir>

#include <windows.h>

#include <knownfolders.h>
#include <shlobj.h>

using namespace Qt::StringLiterals;

namespace patchwell {
namespace {

// The product is a 32-bit program: it reads HKEY_LOCAL_MACHINE\SOFTWARE as redirected
// for 32-bit processes.
constexpr REGSAM kView = KEY_WOW64_32KEY;

HKEY RootOf(RegistryHive hive)
{
    return hive == RegistryHive::LocalMachine ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER;
}

} // namespace

bool SystemKeyExists(RegistryHive hive, const QString& path)
{
    HKEY key = nullptr;
    const std::wstring name = path.toStdWString();
    if (::RegOpenKeyExW(RootOf(hive), name.c_str(), 0, KEY_READ | kView, &key) != ERROR_SUCCESS)
        return false;
    ::RegCloseKey(key);
    return true;
}

std::optional<QString> SystemKeyValue(const QString& key, const QString& valueName)
{
    const qsizetype slash = key.indexOf(u'\\');
    if (slash < 0)
        return std::nullopt;
    const QString hiveName = key.left(slash);
    const RegistryHive hive = hiveName == RegistryHiveName(RegistryHive::LocalMachine)
                                  ? RegistryHive::LocalMachine
                                  : RegistryHive::CurrentUser;
    const std::wstring path = key.mid(slash + 1).toStdWString();
    const std::wstring value = valueName.toStdWString();
    // A REG_EXPAND_SZ value comes expanded, as a REG_SZ.
    constexpr DWORD kFlags = RRF_RT_REG_SZ | RRF_SUBKEY_WOW6432KEY;
    DWORD bytes = 0;
    if (::RegGetValueW(RootOf(hive), path.c_str(), value.c_str(), kFlags, nullptr, nullptr,
                       &bytes) != ERROR_SUCCESS)
        return std::nullopt;
    std::wstring text(bytes / sizeof(wchar_t) + 1, L'\0');
    bytes = static_cast<DWORD>(text.size() * sizeof(wchar_t));
    if (::RegGetValueW(RootOf(hive), path.c_str(), value.c_str(), kFlags, nullptr, text.data(),
                       &bytes) != ERROR_SUCCESS)
        return std::nullopt;
    text.resize(wcsnlen(text.c_str(), text.size()));
    return QString::fromStdWString(text);
}

std::optional<QString> SystemShellFolder(ShellFolder folder)
{
    const KNOWNFOLDERID* id = nullptr;
    switch (folder) {
    case ShellFolder::CommonAppData:
        id = &FOLDERID_ProgramData;
        break;
    case ShellFolder::Windows:
        id = &FOLDERID_Windows;
        break;
    case ShellFolder::System:
        id = &FOLDERID_System;
        break;
    case ShellFolder::SystemX86:
        id = &FOLDERID_SystemX86;
        break;
    case ShellFolder::ProgramFilesX86:
        id = &FOLDERID_ProgramFilesX86;
        break;
    }
    PWSTR path = nullptr;
    // Asked without creating it, as the product asks.
    const HRESULT result = ::SHGetKnownFolderPath(*id, KF_FLAG_DONT_VERIFY, nullptr, &path);
    std::optional<QString> answer;
    if (SUCCEEDED(result) && path)
        answer = QDir::fromNativeSeparators(QString::fromWCharArray(path));
    ::CoTaskMemFree(path);
    return answer;
}

// The product, a 32-bit program, is told whether it runs on 64-bit Windows. This build is
// 64-bit itself, so it asks IsWow64Process2 for the system's own machine; a system
// without that call is asked through IsWow64Process as the product asks, looked up by
// name.
std::optional<bool> SystemIsWow64Process()
{
    const HMODULE kernel = ::GetModuleHandleW(L"kernel32");
    if (!kernel)
        return std::nullopt;
    using Wow64Process2 = BOOL(WINAPI*)(HANDLE, USHORT*, USHORT*);
    using Wow64Process = BOOL(WINAPI*)(HANDLE, PBOOL);
    if (const auto second = reinterpret_cast<Wow64Process2>(
            reinterpret_cast<void*>(::GetProcAddress(kernel, "IsWow64Process2")))) {
        USHORT process = 0;
        USHORT native = 0;
        if (second(::GetCurrentProcess(), &process, &native))
            return native != IMAGE_FILE_MACHINE_I386;
    }
    const auto first = reinterpret_cast<Wow64Process>(
        reinterpret_cast<void*>(::GetProcAddress(kernel, "IsWow64Process")));
    if (!first)
        return std::nullopt;
    BOOL wow64 = FALSE;
    if (!first(::GetCurrentProcess(), &wow64))
        return false;
    // A 64-bit process is never a WOW64 one: its system is 64-bit.
    return true;
}

QString ExecutableFolder()
{
    std::wstring name(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length =
            ::GetModuleFileNameW(nullptr, name.data(), static_cast<DWORD>(name.size()));
        if (length == 0)
            return {};
        if (length < name.size()) {
            name.resize(length);
            break;
        }
        name.resize(name.size() * 2);
    }
    const QString path = QDir::fromNativeSeparators(QString::fromStdWString(name));
    return path.left(path.lastIndexOf(u'/'));
}

} // namespace patchwell
