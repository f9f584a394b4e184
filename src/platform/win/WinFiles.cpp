/*
 * Bridges Win32 to the answers POSIX-minded callers want: paths free of the length limit, errno
 * codes, and whether a file is this user's own and closed to others. The two security tests read
 * the owner or access list through an open handle and compare its SIDs with the user in the
 * process token. PrivateSecurity builds a list from that same user, granting only what
 * AccessListIsPrivate accepts. The token is read anew each time, so no state is shared between
 * calls. A query that fails counts as "not owned" or "not private".
 */
#include "platform/win/WinFiles.h"

#include <QDir>
#include <QFileInfo>

#include <aclapi.h>
#include <sddl.h>

#include <cerrno>
#include <memory>
#include <vector>

namespace patchwell::win {
namespace {

// Asks twice: the first call has no buffer and only reports the size needed, the second fills the
// bytes. SIDs inside the result are pointers into this same buffer, so the vector must outlive
// every PSID taken from it.
std::vector<BYTE> TokenPart(TOKEN_INFORMATION_CLASS part)
{
    HANDLE token = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token))
        return {};
    Handle held(token);
    DWORD size = 0;
    ::GetTokenInformation(token, part, nullptr, 0, &size);
    std::vector<BYTE> bytes(size);
    if (size == 0 || !::GetTokenInformation(token, part, bytes.data(), size, &size))
        return {};
    return bytes;
}

// Null when the token could not be read, so callers test it before EqualSid. The SID lies inside
// the vector and goes with it.
PSID UserSid(const std::vector<BYTE>& user)
{
    return user.empty() ? nullptr : reinterpret_cast<const TOKEN_USER*>(user.data())->User.Sid;
}

bool IsWellKnown(PSID sid, WELL_KNOWN_SID_TYPE type)
{
    return ::IsWellKnownSid(sid, type) != FALSE;
}

struct LocalFreer
{
    void operator()(void* memory) const { ::LocalFree(memory); }
};

// Qt's regular expressions keep a thread_local JIT stack, and MinGW destroys thread_local
// objects after the thread's storage is gone: a worker thread that matched one crashes
// as it ends. Without the JIT no stack is ever made. Set before main, unless the user
// chose.
const bool kRegularExpressionsWithoutJit = [] {
    if (!qEnvironmentVariableIsSet("QT_ENABLE_REGEXP_JIT"))
        qputenv("QT_ENABLE_REGEXP_JIT", "0");
    return true;
}();

} // namespace

std::wstring LongPath(const QString& path)
{
    // The "\\?\" prefix turns off Windows' own tidying of paths, so dots and forward slashes must
    // be resolved before it is added. "C:/a/../b" becomes "\\?\C:\b"; "//server/share/x" loses its
    // two leading backslashes to mid(2) and becomes "\\?\UNC\server\share\x".
    QString absolute =
        QDir::toNativeSeparators(QDir::cleanPath(QFileInfo(path).absoluteFilePath()));
    if (absolute.startsWith(QStringLiteral("\\\\?\\")))
        return absolute.toStdWString();
    if (absolute.startsWith(QStringLiteral("\\\\")))
        absolute = QStringLiteral("\\\\?\\UNC\\") + absolute.mid(2);
    else
        absolute = QStringLiteral("\\\\?\\") + absolute;
    // "C:" alone names the drive's current folder; the root is meant.
    if (absolute.endsWith(u':'))
        absolute += u'\\';
    return absolute.toStdWString();
}

std::wstring PathOfHandle(HANDLE handle, const QString& openedAs)
{
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length =
            ::GetFinalPathNameByHandleW(handle, path.data(), static_cast<DWORD>(path.size()),
                                        FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        if (length == 0)
            break;
        // On success the length leaves out the terminator, so it is below the buffer size; when
        // the buffer is too small it is the size needed, terminator included. The loop then grows
        // the buffer and asks again, since a rename in between may have made the path longer.
        if (length < path.size()) {
            path.resize(length);
            return path;
        }
        path.resize(length + 1);
    }
    // Wine answers no path longer than MAX_PATH: the volume's own path of the handle
    // then, on the volume the folder was opened by.
    if (openedAs.isEmpty())
        return {};
    const std::wstring opened = LongPath(openedAs);
    std::size_t root = 0;
    // Finds where the volume part ends. In "\\?\UNC\server\share\dir" the server starts at 8, the
    // next backslashes are at 14 and 20, and root = 20 keeps "\\?\UNC\server\share". In
    // "\\?\C:\dir" the colon is at 5, so root = 6 keeps "\\?\C:". A share with nothing after it
    // leaves root at npos and the answer empty.
    if (opened.rfind(L"\\\\?\\UNC\\", 0) == 0) {
        root = opened.find(L'\\', 8);
        root = root == std::wstring::npos ? std::wstring::npos : opened.find(L'\\', root + 1);
    } else if (opened.size() >= 6 && opened[5] == L':') {
        root = 6;
    } else {
        return {};
    }
    std::vector<BYTE> buffer(sizeof(FILE_NAME_INFO) + 65536);
    if (root == std::wstring::npos ||
        !::GetFileInformationByHandleEx(handle, FileNameInfo, buffer.data(),
                                        static_cast<DWORD>(buffer.size())))
        return {};
    const auto* name = reinterpret_cast<const FILE_NAME_INFO*>(buffer.data());
    // FileNameLength counts bytes and the name has no terminator, hence the division and the
    // explicit length.
    return opened.substr(0, root) +
           std::wstring(name->FileName, name->FileNameLength / sizeof(wchar_t));
}

// Codes not listed, ERROR_SUCCESS among them, become EIO. Since errno is overwritten too, call
// this only after a failure, with the error already fetched by GetLastError.
int ErrnoFromWindows(DWORD error)
{
    int code = EIO;
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
        code = ENOENT;
        break;
    case ERROR_ACCESS_DENIED:
    case ERROR_PRIVILEGE_NOT_HELD:
        code = EACCES;
        break;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
        code = EBUSY;
        break;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
        code = EEXIST;
        break;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        code = ENOSPC;
        break;
    case ERROR_DIRECTORY:
        code = ENOTDIR;
        break;
    case ERROR_DIR_NOT_EMPTY:
        code = ENOTEMPTY;
        break;
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_FILENAME_EXCED_RANGE:
        code = EINVAL;
        break;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
        code = ENOMEM;
        break;
    case ERROR_INVALID_HANDLE:
        code = EBADF;
        break;
    case ERROR_CANT_RESOLVE_FILENAME:
        code = ELOOP;
        break;
    default:
        break;
    }
    errno = code;
    return code;
}

bool OwnedByThisUser(HANDLE handle)
{
    PSID owner = nullptr;
    // The owner SID points into this descriptor, so the descriptor is freed only when the function
    // returns.
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (::GetSecurityInfo(handle, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr,
                          nullptr, nullptr, &descriptor) != ERROR_SUCCESS)
        return false;
    const std::unique_ptr<void, LocalFreer> held(descriptor);
    const auto user = TokenPart(TokenUser);
    if (owner && UserSid(user) && ::EqualSid(owner, UserSid(user)))
        return true;
    // An elevated administrator's new files belong to Administrators.
    BOOL administrator = FALSE;
    // Ownership by the group counts only if the group is enabled in the caller's token. An
    // administrator running without elevation has it for denials only, so CheckTokenMembership
    // answers no.
    return owner && IsWellKnown(owner, WinBuiltinAdministratorsSid) &&
           ::CheckTokenMembership(nullptr, owner, &administrator) && administrator;
}

// Walks the entries and stops at the first grant to anyone outside the accepted set. A list with
// no entries grants nothing and so passes, unlike a missing list.
bool AccessListIsPrivate(HANDLE handle)
{
    PACL list = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (::GetSecurityInfo(handle, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                          &list, nullptr, &descriptor) != ERROR_SUCCESS)
        return false;
    const std::unique_ptr<void, LocalFreer> held(descriptor);
    // No list at all lets everyone in.
    if (!list)
        return false;
    const auto user = TokenPart(TokenUser);
    for (DWORD i = 0; i < list->AceCount; ++i) {
        void* entry = nullptr;
        if (!::GetAce(list, i, &entry))
            return false;
        const auto* header = static_cast<const ACE_HEADER*>(entry);
        // A denial can only take access away, so whom it names does not matter.
        if (header->AceType == ACCESS_DENIED_ACE_TYPE)
            continue;
        // Other kinds, such as object entries, may keep their SID at another place, so the cast
        // below would misread them; they count as not private.
        if (header->AceType != ACCESS_ALLOWED_ACE_TYPE)
            return false;
        // A SID varies in length and starts in place at SidStart, so the address of that field is
        // the SID itself. Creator Owner is accepted because it is a placeholder that inheritance
        // replaces with whoever creates the child.
        PSID sid = &static_cast<ACCESS_ALLOWED_ACE*>(entry)->SidStart;
        const bool allowed = (UserSid(user) && ::EqualSid(sid, UserSid(user))) ||
                             IsWellKnown(sid, WinLocalSystemSid) ||
                             IsWellKnown(sid, WinBuiltinAdministratorsSid) ||
                             IsWellKnown(sid, WinCreatorOwnerSid);
        if (!allowed)
            return false;
    }
    return true;
}

// On either early failure m_descriptor stays null, so Valid is false and Attributes answers null.
// Windows takes null attributes as default security, so check Valid before creating something that
// must be private.
PrivateSecurity::PrivateSecurity()
{
    const auto user = TokenPart(TokenUser);
    LPWSTR sidText = nullptr;
    if (!UserSid(user) || !::ConvertSidToStringSidW(UserSid(user), &sidText))
        return;
    const std::unique_ptr<void, LocalFreer> heldSid(sidText);
    // Protected (P): nothing from the parent; OICI: what is made below inherits it.
    const std::wstring text =
        L"D:P(A;OICI;FA;;;" + std::wstring(sidText) + L")(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)";
    if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(text.c_str(), SDDL_REVISION_1,
                                                                &m_descriptor, nullptr))
        m_descriptor = nullptr;
    m_attributes.nLength = sizeof m_attributes;
    m_attributes.lpSecurityDescriptor = m_descriptor;
    m_attributes.bInheritHandle = FALSE;
}

PrivateSecurity::~PrivateSecurity()
{
    if (m_descriptor)
        ::LocalFree(m_descriptor);
}

bool PrivateSecurity::ApplyTo(HANDLE handle) const
{
    BOOL present = FALSE;
    BOOL defaulted = FALSE;
    PACL list = nullptr;
    if (!Valid() || !::GetSecurityDescriptorDacl(m_descriptor, &present, &list, &defaulted) ||
        !present)
        return false;
    // The list alone does not carry the descriptor's protected mark, so the flag has to ask for it
    // again; without it, entries inherited from the parent would be merged in.
    return ::SetSecurityInfo(handle, SE_FILE_OBJECT,
                             DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                             nullptr, nullptr, list, nullptr) == ERROR_SUCCESS;
}

} // namespace patchwell::win
