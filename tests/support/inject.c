/* Makes one chosen system call of the program under test fail, so the tests
 * can reach failures that a healthy machine does not produce on demand (a
 * read error, a failing close or rename) and can hold the program still in
 * the middle of writing a package. Loaded with LD_PRELOAD; set up by the
 * environment:
 *   BANKPACK_INJECT_CALL   read | write | close | rename | open | lseek,
 *                          zlib's deflateInit2 | deflate | inflateInit2 |
 *                          inflate, or pthread_create
 *   BANKPACK_INJECT_MATCH  a part of the path the call must concern
 *   BANKPACK_INJECT_NTH    which matching call fails (1 = the first; 0 =
 *                          every one)
 *   BANKPACK_INJECT_ERRNO  the error to fail with; 0 stalls the call until
 *                          a signal ends the process. For zlib, the
 *                          result to return instead.
 *   BANKPACK_INJECT_ACTION instead of failing the call, change the file it
 *                          concerns just before the call goes ahead, as
 *                          another program would: truncate (to half its
 *                          size), append (a few bytes), rewrite (other bytes
 *                          in place, the size and time of the last change
 *                          kept)
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>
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

static char fd_path[4096]; /* the path of the descriptor last asked about */

static int WantedFd(const char* call, int fd)
{
    char link[64];
    if (fd < 0 || getenv("BANKPACK_INJECT_CALL") == NULL) return 0;
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = readlink(link, fd_path, sizeof fd_path - 1);
    if (n < 0) return 0;
    fd_path[n] = '\0';
    return Wanted(call, fd_path);
}

#define REAL(name) ((__typeof__(&name))dlsym(RTLD_NEXT, #name))

/* Changes the file at `path` as BANKPACK_INJECT_ACTION asks; false when no
 * action was asked for. */
static int Act(const char* path)
{
    const char* action = getenv("BANKPACK_INJECT_ACTION");
    if (action == NULL || action[0] == '\0') return 0;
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

/* Fails the call, or stalls it for ever when no error was asked for. */
static int Fail(void)
{
    const char* error = getenv("BANKPACK_INJECT_ERRNO");
    const int code = error != NULL ? atoi(error) : EIO;
    if (code == 0)
        for (;;) pause();
    errno = code;
    return -1;
}

ssize_t read(int fd, void* buffer, size_t count)
{
    if (WantedFd("read", fd) && !Act(fd_path)) return Fail();
    return REAL(read)(fd, buffer, count);
}

off_t lseek(int fd, off_t offset, int whence)
{
    if (WantedFd("lseek", fd) && !Act(fd_path)) return Fail();
    return REAL(lseek)(fd, offset, whence);
}

ssize_t write(int fd, const void* buffer, size_t count)
{
    if (WantedFd("write", fd)) return Fail();
    return REAL(write)(fd, buffer, count);
}

int close(int fd)
{
    if (WantedFd("close", fd)) {
        REAL(close)(fd); /* the descriptor is gone even when close reports an error */
        return Fail();
    }
    return REAL(close)(fd);
}

int rename(const char* from, const char* to)
{
    if (Wanted("rename", to)) return Fail();
    return REAL(rename)(from, to);
}

/* open and open64 take a mode only when they may create the file. */
#define INTERCEPT_OPEN(name)                     \
    int name(const char* path, int flags, ...)   \
    {                                            \
        int mode = 0;                            \
        if (flags & (O_CREAT | O_TMPFILE)) {     \
            va_list args;                        \
            va_start(args, flags);               \
            mode = va_arg(args, int);            \
            va_end(args);                        \
        }                                        \
        if (Wanted("open", path)) return Fail(); \
        return REAL(name)(path, flags, mode);    \
    }

INTERCEPT_OPEN(open)
INTERCEPT_OPEN(open64)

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
