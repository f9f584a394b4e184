#pragma once

#include <QString>

#include <windows.h>

#include <string>

namespace patchwell::win {

// A handle closed when it goes.
class Handle
{
public:
    Handle() = default;
    explicit Handle(HANDLE handle) : m_handle(handle) {}
    ~Handle() { Reset(); }
    Handle(Handle&& other) noexcept : m_handle(other.Release()) {}
    Handle& operator=(Handle&& other) noexcept
    {
        if (this != &other)
            Reset(other.Release());
        return *this;
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;

    HANDLE Get() const { return m_handle; }
    bool Valid() const { return m_handle != INVALID_HANDLE_VALUE && m_handle != nullptr; }
    HANDLE Release()
    {
        HANDLE handle = m_handle;
        m_handle = INVALID_HANDLE_VALUE;
        return handle;
    }
    void Reset(HANDLE handle = INVALID_HANDLE_VALUE)
    {
        if (Valid())
            ::CloseHandle(m_handle);
        m_handle = handle;
    }

private:
    HANDLE m_handle = INVALID_HANDLE_VALUE;
};

// An absolute path in the form that lifts the 260-character limit ("\\?\C:\..." or
// "\\?\UNC\server\share\...").
std::wstring LongPath(const QString& path);
// The path of an open file or folder, in the long form; openedAs, the path it was opened
// by, names its volume where the system cannot.
std::wstring PathOfHandle(HANDLE handle, const QString& openedAs = {});

// The errno value closest to a Windows error, set in errno too.
int ErrnoFromWindows(DWORD error);

// Whether the file or folder's owner is this user (or Administrators, for an elevated
// administrator, whose new files they own). The handle needs READ_CONTROL.
bool OwnedByThisUser(HANDLE handle);

// Whether the access list grants nobody but this user, SYSTEM and Administrators
// anything. (Wine keeps no "protected" mark, so the grants alone decide.)
bool AccessListIsPrivate(HANDLE handle);

// A protected access list for this user, SYSTEM and Administrators, full control,
// inherited by what is made below; holds what SECURITY_ATTRIBUTES points to.
class PrivateSecurity
{
public:
    PrivateSecurity();
    ~PrivateSecurity();
    PrivateSecurity(const PrivateSecurity&) = delete;
    PrivateSecurity& operator=(const PrivateSecurity&) = delete;
    bool Valid() const { return m_descriptor != nullptr; }
    SECURITY_ATTRIBUTES* Attributes() { return Valid() ? &m_attributes : nullptr; }
    // Puts the private list on an open file or folder (the handle needs WRITE_DAC).
    bool ApplyTo(HANDLE handle) const;

private:
    PSECURITY_DESCRIPTOR m_descriptor = nullptr;
    SECURITY_ATTRIBUTES m_attributes{};
};

} // namespace patchwell::win
