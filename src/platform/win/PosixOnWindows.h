#pragma once

// Read first by every file of the platform room in the Windows build. The POSIX file calls
// that the room's files shared by both systems make (status records, pread, fsync, the
// owner test) get Windows implementations here, so those files build unchanged. No file
// outside src/platform reads it: they ask the platform's functions.

#ifndef _FILE_OFFSET_BITS
#define _FILE_OFFSET_BITS 64
#endif

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>

#undef stat
#undef fstat
#undef lstat

// Reparse points (symbolic links, junctions) show as links.
#ifndef S_IFLNK
#define S_IFLNK 0xA000
#endif
#ifndef S_IFSOCK
#define S_IFSOCK 0xC000
#endif
#ifndef S_ISLNK
#define S_ISLNK(m) (((m)&S_IFMT) == S_IFLNK)
#endif
#ifndef S_ISSOCK
#define S_ISSOCK(m) (((m)&S_IFMT) == S_IFSOCK)
#endif
#ifndef S_IRWXU
#define S_IRWXU 0700
#endif

// Handles are never inherited by children unless asked for, and a Windows open never
// blocks on a special file: these flags have nothing left to ask for.
#ifndef O_CLOEXEC
#define O_CLOEXEC 0
#endif
#ifndef O_NONBLOCK
#define O_NONBLOCK 0
#endif
#ifndef O_NOFOLLOW
#define O_NOFOLLOW 0x01000000
#endif
#ifndef O_DIRECTORY
#define O_DIRECTORY 0x02000000
#endif
#ifndef O_PATH
#define O_PATH 0x04000000
#endif
#ifndef EDQUOT
#define EDQUOT ENOSPC
#endif

typedef unsigned int uid_t;
// The CRT's are 16 and 32 bits: too small for a file index or a volume serial.
typedef std::uint64_t patchwell_ino_t;
typedef std::uint64_t patchwell_dev_t;
#define ino_t patchwell_ino_t
#define dev_t patchwell_dev_t

// A file's status as POSIX code reads it: the volume serial as the device, the 64-bit
// file index as the inode, the link count, the owner told apart as this user or not, and
// no group or other bits when the access list is private.
struct patchwell_stat
{
    patchwell_dev_t st_dev;
    patchwell_ino_t st_ino;
    unsigned int st_mode;
    unsigned int st_nlink;
    uid_t st_uid;
    uid_t st_gid;
    std::int64_t st_size;
    struct timespec st_atim;
    struct timespec st_mtim;
    struct timespec st_ctim;
};

// Named as the structure, as POSIX names stat.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wshadow"
int patchwell_stat(const char* path, struct patchwell_stat* status);
#pragma GCC diagnostic pop
int patchwell_lstat(const char* path, struct patchwell_stat* status);
int patchwell_fstat(int descriptor, struct patchwell_stat* status);
#define stat patchwell_stat
#define lstat patchwell_lstat
#define fstat patchwell_fstat

// The owner of this process's files: st_uid is this for a file whose owner is this
// user (or the owner the user's new files get), and something else for any other.
uid_t geteuid();

// Reads at an offset. Unlike POSIX it moves the file position; callers seek before they
// write.
ssize_t pread(int descriptor, void* buffer, std::size_t count, std::int64_t offset);
int fsync(int descriptor);
int fdatasync(int descriptor);
// Mode 0700 (nothing for group and others) gives the file or folder a private access
// list: this user, SYSTEM and Administrators, nothing inherited. Other modes leave the
// list as it is.
int fchmod(int descriptor, mode_t mode);
int mkdir(const char* path, mode_t mode);
