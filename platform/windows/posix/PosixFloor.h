#pragma once
// The few POSIX file calls the engine's zip layer (xlsx/ZipArchive.cpp) makes,
// over Win32, for the Windows build; every engine source sees this first (the
// build includes it ahead of each file). MinGW's C runtime has open, read,
// lseek and close, but its stat has no file identity (st_ino is always 0)
// and no sub-second times, so the engine's checks that the workbook is still
// the file it opened would pass for any file: here the identity is the
// volume's serial and the file's index, and the times are Windows' own.
// The platform floor of the core replaces this shim once the engine asks its
// platform for files through an interface of its own.

#include <cstdint>
#include <ctime>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

// Windows has no user ids; the link rule's face names them in messages.
typedef unsigned uid_t;

struct velmora_stat {
    uint64_t st_dev = 0;  // the volume's serial number
    uint64_t st_ino = 0;  // the file's index on that volume
    unsigned st_mode = 0;
    int64_t st_size = 0;
    timespec st_mtim{};  // last write
    timespec st_ctim{};  // last change, attributes included
};
int velmora_stat(const char* path, struct velmora_stat* info);
int velmora_fstat(int fd, struct velmora_stat* info);
long long velmora_pread(int fd, void* buffer, size_t size, long long offset);
int velmora_fcntl(int fd, int command, int argument = 0);

#undef stat
#undef fstat
#define stat velmora_stat
#define fstat velmora_fstat
#define pread velmora_pread
#define fcntl velmora_fcntl

// Descriptors are not inherited by child processes, and every one is binary:
// the C runtime would otherwise turn line ends around.
#define O_CLOEXEC (_O_NOINHERIT | _O_BINARY)
// A name on Windows opens no FIFO or terminal that could block the open.
#define O_NONBLOCK 0
#define O_NOCTTY 0
#define F_GETFL 1
#define F_SETFL 2
#define F_DUPFD_CLOEXEC 3
