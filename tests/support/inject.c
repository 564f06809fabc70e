/* Makes one chosen system call of the program under test fail, so the tests
 * can reach failures that a healthy machine does not produce on demand (a
 * read error, a failing close or rename) and can hold the program still in
 * the middle of writing a package. Loaded with LD_PRELOAD; set up by the
 * environment:
 *   BANKPACK_INJECT_CALL   read (pread too) | write | close | rename (renameat2 too) |
 *                          open | link | dup (fcntl's F_DUPFD, F_DUPFD_CLOEXEC) |
 *                          look (fstatat: a look at a name in a folder) |
 *                          lseek, zlib's deflateInit2 | deflate |
 *                          inflateInit2 | inflate, or pthread_create
 *   BANKPACK_INJECT_MATCH  a part of the path the call must concern; a file
 *                          made without a name is "(unnamed N)", N counting
 *                          such files from 1 in the order they were made
 *   BANKPACK_INJECT_NTH    which matching call fails (1 = the first; 0 =
 *                          every one)
 *   BANKPACK_INJECT_ERRNO  the error to fail with; 0 stalls the call until
 *                          a signal ends the process; -1 stops the process
 *                          (SIGSTOP) and makes the call once it continues.
 *                          For the compressor, the zlib result to return.
 *   BANKPACK_INJECT_NO_TMPFILE  when set, every open of a file without a
 *                          name (O_TMPFILE) fails with EOPNOTSUPP, as on a
 *                          file system that cannot make one.
 *   BANKPACK_INJECT_NO_LEASES  when set, every read lease asked for is
 *                          refused with EACCES, as for another user's file
 *                          or on a file system that grants none.
 *   BANKPACK_INJECT_ACTION instead of failing a read or lseek, change the
 *                          file it concerns just before the call goes ahead,
 *                          as another program would: truncate (to half its
 *                          size), append (a few bytes), rewrite (other bytes
 *                          in place, the size and time of the last change
 *                          kept); or slow: the call goes ahead late, a tenth
 *                          of a second for each MiB it asks for, as on a slow
 *                          disk or network share
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

static int matched; /* compressor calls may come from several threads */

static int Wanted(const char* call, const char* path)
{
    const char* want = getenv("BANKPACK_INJECT_CALL");
    const char* match = getenv("BANKPACK_INJECT_MATCH");
    const char* nth = getenv("BANKPACK_INJECT_NTH");
    if (want == NULL || strcmp(want, call) != 0 || path == NULL) return 0;
    if (match != NULL && strstr(path, match) == NULL) return 0;
    const int wanted = nth != NULL ? atoi(nth) : 1;
    const int count = __atomic_add_fetch(&matched, 1, __ATOMIC_SEQ_CST);
    return wanted == 0 || count == wanted;
}

/* Which file made without a name each descriptor holds, counted from 1. */
#define TRACKED_FDS 1024
static int unnamed_of_fd[TRACKED_FDS];
static int unnamed_made;

static void Track(int fd, int flags)
{
    if (fd < 0 || fd >= TRACKED_FDS) return;
    unnamed_of_fd[fd] = (flags & O_TMPFILE) == O_TMPFILE ? ++unnamed_made : 0;
}

/* The file of the descriptor last asked about, per thread: the program reads
 * on one thread while it writes on another. */
static _Thread_local char fd_path[4096];

static int WantedFd(const char* call, int fd)
{
    char link[64];
    if (fd < 0 || getenv("BANKPACK_INJECT_CALL") == NULL) return 0;
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = readlink(link, fd_path, sizeof fd_path - 64);
    if (n < 0) return 0;
    fd_path[n] = '\0';
    if (fd < TRACKED_FDS && unnamed_of_fd[fd] != 0)
        snprintf(fd_path + n, 64, " (unnamed %d)", unnamed_of_fd[fd]);
    return Wanted(call, fd_path);
}

/* What becomes of a matching call: 1 when it fails (errno set), 0 when it
 * goes ahead after the process was stopped and continued. Stalling never
 * returns. */
static int Intercept(void)
{
    const char* error = getenv("BANKPACK_INJECT_ERRNO");
    const int code = error != NULL ? atoi(error) : EIO;
    if (code == 0)
        for (;;) pause();
    if (code < 0) {
        raise(SIGSTOP);
        return 0;
    }
    errno = code;
    return 1;
}

static int RefusedUnnamed(int flags)
{
    if ((flags & O_TMPFILE) != O_TMPFILE || getenv("BANKPACK_INJECT_NO_TMPFILE") == NULL) return 0;
    errno = EOPNOTSUPP;
    return 1;
}

#define REAL(name) ((__typeof__(&name))dlsym(RTLD_NEXT, #name))

/* Changes the file at `path` as BANKPACK_INJECT_ACTION asks, for a call
 * that asks for `count` bytes; false when no action was asked for. */
static int Act(const char* path, size_t count)
{
    const char* action = getenv("BANKPACK_INJECT_ACTION");
    if (action == NULL || action[0] == '\0') return 0;
    if (strcmp(action, "slow") == 0) {
        /* By the bytes asked for, not by the call: reads of any size, from
         * any number of threads, take the same time for the same bytes. */
        const long long nanoseconds = 100LL * 1000 * 1000 * (long long)count / (1 << 20);
        const struct timespec late = {nanoseconds / 1000000000LL, nanoseconds % 1000000000LL};
        nanosleep(&late, NULL);
        return 1;
    }
    const int fd = REAL(open)(path, O_WRONLY);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0) abort();
    if (strcmp(action, "truncate") == 0) {
        if (ftruncate(fd, st.st_size / 2) != 0) abort();
    } else if (strcmp(action, "append") == 0) {
        if (pwrite(fd, "more", 4, st.st_size) != 4) abort();
    } else if (strcmp(action, "rewrite") == 0) {
        char byte = 0;
        for (off_t at = 0; at < st.st_size; at += 4096)
            if (pwrite(fd, &byte, 1, at) != 1) abort();
        const struct timespec times[2] = {st.st_atim, st.st_mtim};
        if (futimens(fd, times) != 0) abort();
    } else {
        abort();
    }
    REAL(close)(fd);
    return 1;
}

ssize_t read(int fd, void* buffer, size_t count)
{
    if (WantedFd("read", fd) && !Act(fd_path, count) && Intercept()) return -1;
    return REAL(read)(fd, buffer, count);
}

/* A read at a place of its own is a read too: bankunpack reads a package so,
 * from several threads. */
ssize_t pread(int fd, void* buffer, size_t count, off_t offset)
{
    if (WantedFd("read", fd) && !Act(fd_path, count) && Intercept()) return -1;
    return REAL(pread)(fd, buffer, count, offset);
}

ssize_t pread64(int fd, void* buffer, size_t count, __off64_t offset)
{
    if (WantedFd("read", fd) && !Act(fd_path, count) && Intercept()) return -1;
    return REAL(pread64)(fd, buffer, count, offset);
}

off_t lseek(int fd, off_t offset, int whence)
{
    if (WantedFd("lseek", fd) && !Act(fd_path, 0) && Intercept()) return -1;
    return REAL(lseek)(fd, offset, whence);
}

ssize_t write(int fd, const void* buffer, size_t count)
{
    if (WantedFd("write", fd) && Intercept()) return -1;
    return REAL(write)(fd, buffer, count);
}

int close(int fd)
{
    const int wanted = WantedFd("close", fd);
    if (fd >= 0 && fd < TRACKED_FDS) unnamed_of_fd[fd] = 0;
    if (wanted && Intercept()) {
        const int error = errno;
        REAL(close)(fd); /* the descriptor is gone even when close reports an error */
        errno = error;
        return -1;
    }
    return REAL(close)(fd);
}

int rename(const char* from, const char* to)
{
    if (Wanted("rename", to) && Intercept()) return -1;
    return REAL(rename)(from, to);
}

int renameat(int from_folder, const char* from, int to_folder, const char* to)
{
    if (Wanted("rename", to) && Intercept()) return -1;
    return REAL(renameat)(from_folder, from, to_folder, to);
}

int renameat2(int from_folder, const char* from, int to_folder, const char* to, unsigned flags)
{
    if (Wanted("rename", to) && Intercept()) return -1;
    return REAL(renameat2)(from_folder, from, to_folder, to, flags);
}

int linkat(int from_folder, const char* from, int to_folder, const char* to, int flags)
{
    if (Wanted("link", to) && Intercept()) return -1;
    return REAL(linkat)(from_folder, from, to_folder, to, flags);
}

int fstatat(int folder, const char* path, struct stat* status, int flags)
{
    if (Wanted("look", path) && Intercept()) return -1;
    return REAL(fstatat)(folder, path, status, flags);
}

/* The opens take a mode only when they may create the file. */
#define OPEN_MODE(flags, mode)                                       \
    do {                                                             \
        if (((flags)&O_CREAT) || ((flags)&O_TMPFILE) == O_TMPFILE) { \
            va_list args;                                            \
            va_start(args, flags);                                   \
            mode = va_arg(args, int);                                \
            va_end(args);                                            \
        }                                                            \
    } while (0)

#define INTERCEPT_OPEN(name)                                \
    int name(const char* path, int flags, ...)              \
    {                                                       \
        int mode = 0;                                       \
        OPEN_MODE(flags, mode);                             \
        if (RefusedUnnamed(flags)) return -1;               \
        if (Wanted("open", path) && Intercept()) return -1; \
        const int fd = REAL(name)(path, flags, mode);       \
        Track(fd, flags);                                   \
        return fd;                                          \
    }

#define INTERCEPT_OPENAT(name)                                \
    int name(int folder, const char* path, int flags, ...)    \
    {                                                         \
        int mode = 0;                                         \
        OPEN_MODE(flags, mode);                               \
        if (RefusedUnnamed(flags)) return -1;                 \
        if (Wanted("open", path) && Intercept()) return -1;   \
        const int fd = REAL(name)(folder, path, flags, mode); \
        Track(fd, flags);                                     \
        return fd;                                            \
    }

INTERCEPT_OPEN(open)
INTERCEPT_OPEN(open64)
INTERCEPT_OPENAT(openat)
INTERCEPT_OPENAT(openat64)

/* fcntl's third argument is an int or a pointer, whichever the command
 * takes; passed on as a pointer, as the C library itself reads it. */
int fcntl(int fd, int cmd, ...)
{
    va_list args;
    va_start(args, cmd);
    void* argument = va_arg(args, void*);
    va_end(args);
    if (cmd == F_SETLEASE && (long)argument != F_UNLCK &&
        getenv("BANKPACK_INJECT_NO_LEASES") != NULL) {
        errno = EACCES;
        return -1;
    }
    if ((cmd == F_DUPFD || cmd == F_DUPFD_CLOEXEC) && WantedFd("dup", fd) && Intercept()) return -1;
    return REAL(fcntl)(fd, cmd, argument);
}

static int ZlibResult(void)
{
    const char* result = getenv("BANKPACK_INJECT_ERRNO");
    return result != NULL ? atoi(result) : -2;
}

/* zlib's deflateInit2 is a macro for this. */
int deflateInit2_(void* stream, int level, int method, int window_bits, int memory_level,
                  int strategy, const char* version, int stream_size)
{
    if (Wanted("deflateInit2", "")) return ZlibResult();
    return REAL(deflateInit2_)(stream, level, method, window_bits, memory_level, strategy, version,
                               stream_size);
}

int pthread_create(pthread_t* thread, const pthread_attr_t* attributes, void* (*start)(void*),
                   void* argument)
{
    if (Wanted("pthread_create", "")) return EAGAIN;
    return REAL(pthread_create)(thread, attributes, start, argument);
}

int deflate(void* stream, int flush)
{
    if (Wanted("deflate", "")) return ZlibResult();
    return REAL(deflate)(stream, flush);
}

/* zlib's inflateInit2 is a macro for this. */
int inflateInit2_(void* stream, int window_bits, const char* version, int stream_size)
{
    if (Wanted("inflateInit2", "")) return ZlibResult();
    return REAL(inflateInit2_)(stream, window_bits, version, stream_size);
}

int inflate(void* stream, int flush)
{
    if (Wanted("inflate", "")) return ZlibResult();
    return REAL(inflate)(stream, flush);
}
