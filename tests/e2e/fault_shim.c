/* A fault injector for the end-to-end tests, loaded with LD_PRELOAD. It makes
 * one kind of call on one named file fail with a chosen errno, after letting
 * a number of such calls through, so that a test can reach a failure the
 * machine cannot make for real (EIO, ENXIO, a vanished module) at exactly the
 * operation it means, without touching the run's terminal or stdout.
 *
 *   KLONO_FAULT_CALL   open | read (pread too) | write | fstat | stat | flock |
 *                      lseek |
 *                      close |
 *                      tcsetattr (which never fails: the call is made first,
 *                      and then the fault fires, so that KLONO_FAULT_RAISE
 *                      or KLONO_FAULT_HOLD come just after the modes are set) |
 *                      tcgetattr
 *   KLONO_FAULT_FILE   the file's name as the run passes it to open (or to
 *                      stat, which takes a name); "*" for
 *                      every file the run opens but the terminal (/dev/tty,
 *                      /dev/pts/N, /proc/self/fd/N) and /dev/null;
 *                      "terminal" for the terminal alone
 *   KLONO_FAULT_ERRNO  the errno the call fails with
 *   KLONO_FAULT_SKIP   how many matching calls succeed first (default 0)
 *   KLONO_FAULT_TIMES  only this many calls after the skipped ones fail
 *   KLONO_FAULT_LOG    a file that gets a line each time the fault fires
 *                      ("fired"), and once when a read is first capped
 *   KLONO_FAULT_PARTIAL for write: the first failing call stores this many
 *                      bytes and reports them (logged as fired), the next
 *                      fails
 *   KLONO_FAULT_TRUNCATE for read: instead of failing, the call first cuts
 *                      the file to this many bytes (another program
 *                      truncating the module), then reads
 *   KLONO_FAULT_HOLD   instead of failing, the call first creates the file
 *                      HOLD.held, then waits until the file HOLD exists, and
 *                      then goes through: the run is held at a known point
 *                      while the test does something else. The second hold
 *                      (KLONO_FAULT_TIMES=2) uses HOLD2.held and HOLD2, and
 *                      so on
 *   KLONO_FAULT_RAISE  the call first sends the run this signal, which is
 *                      delivered before the call is made, then fails only
 *                      when KLONO_FAULT_ERRNO is set and goes through
 *                      otherwise: a key or a signal that comes just before a
 *                      call that waits or fails
 *   KLONO_FAULT_CONTAINING for write: only a write whose bytes hold this text
 *                      is a matching call
 *   KLONO_FAULT_READ_CAP every read of the file (KLONO_FAULT_FILE) returns
 *                      at most this many bytes, as network and FUSE file
 *                      systems may; no call fails
 *   KLONO_FAULT_PROBE  a file the shim creates when it is loaded: whether a
 *                      preload reaches the program at all (not a static one)
 *   KLONO_FAULT_DESCRIPTOR a descriptor the program inherits (a standard
 *                      stream's number), watched as a file that
 *                      KLONO_FAULT_FILE names is: its fstat can fail
 */
#define _GNU_SOURCE
/* dlsym hands back functions as void pointers, as POSIX allows. */
#pragma GCC diagnostic ignored "-Wpedantic"
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#define WATCHED_MAX 64
static int watched_fd[WATCHED_MAX];
static int watched_count;

/* The calls the shim stands in front of, looked up once at load, so that
 * none is looked up inside klono's signal handlers. */
static struct {
  int (*open)(const char*, int, ...);
  int (*open64)(const char*, int, ...);
  int (*openat)(int, const char*, int, ...);
  int (*openat64)(int, const char*, int, ...);
  ssize_t (*read)(int, void*, size_t);
  ssize_t (*pread)(int, void*, size_t, off_t);
  ssize_t (*pread64)(int, void*, size_t, off64_t);
  ssize_t (*write)(int, const void*, size_t);
  int (*fstat)(int, struct stat*);
  int (*fstat64)(int, struct stat64*);
  int (*stat)(const char*, struct stat*);
  int (*stat64)(const char*, struct stat64*);
  int (*flock)(int, int);
  off_t (*lseek)(int, off_t, int);
  off64_t (*lseek64)(int, off64_t, int);
  int (*close)(int);
  int (*tcsetattr)(int, int, const struct termios*);
  int (*tcgetattr)(int, struct termios*);
} real;

#define RESOLVE(call) real.call = dlsym(RTLD_NEXT, #call)
__attribute__((constructor)) static void resolve(void) {
  RESOLVE(open);
  RESOLVE(open64);
  RESOLVE(openat);
  RESOLVE(openat64);
  RESOLVE(read);
  RESOLVE(pread);
  RESOLVE(pread64);
  RESOLVE(write);
  RESOLVE(fstat);
  RESOLVE(fstat64);
  RESOLVE(stat);
  RESOLVE(stat64);
  RESOLVE(flock);
  RESOLVE(lseek);
  RESOLVE(lseek64);
  RESOLVE(close);
  RESOLVE(tcsetattr);
  RESOLVE(tcgetattr);
  const char* inherited = getenv("KLONO_FAULT_DESCRIPTOR");
  if (inherited != NULL) watched_fd[watched_count++] = atoi(inherited);
  const char* probe = getenv("KLONO_FAULT_PROBE");
  if (probe != NULL) real.close(real.open(probe, O_WRONLY | O_CREAT, 0666));
}

static long skipped;
static int partial_done;
static long fired;

static const char* setting(const char* name) { return getenv(name); }

static int is_call(const char* call) {
  const char* want = setting("KLONO_FAULT_CALL");
  return want != NULL && strcmp(want, call) == 0;
}

static int is_watched(int fd) {
  for (int i = 0; i < watched_count; ++i)
    if (watched_fd[i] == fd) return 1;
  return 0;
}

static void forget(int fd) {
  for (int i = 0; i < watched_count; ++i)
    if (watched_fd[i] == fd) watched_fd[i] = watched_fd[--watched_count];
}

/* Appends line to KLONO_FAULT_LOG, where it is set. */
static void note(const char* line) {
  const char* log = setting("KLONO_FAULT_LOG");
  if (log == NULL) return;
  int fd = real.open(log, O_WRONLY | O_CREAT | O_APPEND, 0666);
  if (fd >= 0) {
    real.write(fd, line, strlen(line));
    real.close(fd);
  }
}

/* Whether this matching call is the one to fail; logs it when it is. */
static int fires(void) {
  const char* skip = setting("KLONO_FAULT_SKIP");
  if (skip != NULL && skipped < atol(skip)) {
    ++skipped;
    return 0;
  }
  const char* times = setting("KLONO_FAULT_TIMES");
  const long limit = times != NULL ? atol(times) : -1;
  if (limit >= 0 && fired >= limit) return 0;
  ++fired;
  note("fired\n");
  const char* hold = setting("KLONO_FAULT_HOLD");
  if (hold != NULL) {
    char go[4096];
    char held[4096 + 8];
    if (fired == 1)
      snprintf(go, sizeof go, "%s", hold);
    else
      snprintf(go, sizeof go, "%s%ld", hold, fired);
    snprintf(held, sizeof held, "%s.held", go);
    real.close(real.open(held, O_WRONLY | O_CREAT, 0666));
    struct stat st;
    const struct timespec pause = {0, 2 * 1000 * 1000};
    while (real.stat(go, &st) != 0) nanosleep(&pause, NULL);
    return 0;
  }
  const char* raise_signal = setting("KLONO_FAULT_RAISE");
  if (raise_signal != NULL) {
    kill(getpid(), atoi(raise_signal));
    if (setting("KLONO_FAULT_ERRNO") == NULL) return 0;
  }
  errno = atoi(setting("KLONO_FAULT_ERRNO") ? setting("KLONO_FAULT_ERRNO") : "5");
  return 1;
}

static int names_file(const char* path) {
  const char* file = setting("KLONO_FAULT_FILE");
  if (file == NULL || path == NULL) return 0;
  const int terminal = strcmp(path, "/dev/tty") == 0 || strncmp(path, "/dev/pts/", 9) == 0 ||
                       strncmp(path, "/proc/self/fd/", 14) == 0;
  if (strcmp(file, "terminal") == 0) return terminal;
  if (strcmp(file, "*") == 0) return !terminal && strcmp(path, "/dev/null") != 0;
  return strcmp(path, file) == 0;
}

/* A run that opens more watched files at once than the table holds would
 * have its later faults silently left out: it ends instead, and says why. */
static int opened(const char* path, int fd) {
  if (fd < 0 || !names_file(path)) return fd;
  if (watched_count == WATCHED_MAX) {
    static const char full[] = "fault shim: more than 64 watched descriptors at once\n";
    real.write(STDERR_FILENO, full, sizeof full - 1);
    abort();
  }
  watched_fd[watched_count++] = fd;
  return fd;
}

/* Whether an open of path is the one to fail. */
static int open_fails(const char* path) { return names_file(path) && is_call("open") && fires(); }

#define MODE_ARG(flags, mode)            \
  mode_t mode = 0;                       \
  if ((flags) & (O_CREAT | O_TMPFILE)) { \
    va_list ap;                          \
    va_start(ap, flags);                 \
    mode = (mode_t)va_arg(ap, int);      \
    va_end(ap);                          \
  }

int open(const char* path, int flags, ...) {
  MODE_ARG(flags, mode);
  return open_fails(path) ? -1 : opened(path, real.open(path, flags, mode));
}
int open64(const char* path, int flags, ...) {
  MODE_ARG(flags, mode);
  return open_fails(path) ? -1 : opened(path, real.open64(path, flags, mode));
}
int openat(int dirfd, const char* path, int flags, ...) {
  MODE_ARG(flags, mode);
  return open_fails(path) ? -1 : opened(path, real.openat(dirfd, path, flags, mode));
}
/* A build with 64-bit file offsets calls these on a 32-bit processor; on a
 * 64-bit one they are other names of the same calls. */
int openat64(int dirfd, const char* path, int flags, ...) {
  MODE_ARG(flags, mode);
  return open_fails(path) ? -1 : opened(path, real.openat64(dirfd, path, flags, mode));
}

/* What a read of count bytes on fd becomes: capped, the file cut short
 * first, or failed (-1, errno set); 0 when it is to go through. */
static int read_fault(int fd, size_t* count) {
  const char* cap = setting("KLONO_FAULT_READ_CAP");
  static int capped;
  if (cap != NULL && is_watched(fd) && *count > (size_t)atol(cap)) {
    *count = (size_t)atol(cap);
    if (!capped) note("capped\n");
    capped = 1;
  }
  if (!is_watched(fd) || !is_call("read") || !fires()) return 0;
  const char* truncate_to = setting("KLONO_FAULT_TRUNCATE");
  if (truncate_to == NULL) return -1;
  return ftruncate64(fd, (off64_t)atoll(truncate_to)) != 0 ? -1 : 0;
}

ssize_t read(int fd, void* buf, size_t count) {
  if (read_fault(fd, &count) != 0) return -1;
  return real.read(fd, buf, count);
}

/* A read ahead counts as a read. */
ssize_t pread(int fd, void* buf, size_t count, off_t offset) {
  if (read_fault(fd, &count) != 0) return -1;
  return real.pread(fd, buf, count, offset);
}
ssize_t pread64(int fd, void* buf, size_t count, off64_t offset) {
  if (read_fault(fd, &count) != 0) return -1;
  return real.pread64(fd, buf, count, offset);
}

static int holds_text(const void* buf, size_t count) {
  const char* text = setting("KLONO_FAULT_CONTAINING");
  return text == NULL || memmem(buf, count, text, strlen(text)) != NULL;
}

ssize_t write(int fd, const void* buf, size_t count) {
  if (is_watched(fd) && is_call("write") && holds_text(buf, count)) {
    const char* partial = setting("KLONO_FAULT_PARTIAL");
    if (partial != NULL && !partial_done) {
      size_t part = (size_t)atol(partial);
      if (part < count) {
        /* Let the skipped calls through whole; cut the first one that fires. */
        const char* skip = setting("KLONO_FAULT_SKIP");
        if (skip == NULL || skipped >= atol(skip)) {
          partial_done = 1;
          note("fired\n");
          return real.write(fd, buf, part);
        }
      }
    }
    if (fires()) return -1;
  }
  return real.write(fd, buf, count);
}

int fstat(int fd, struct stat* st) {
  if (is_watched(fd) && is_call("fstat") && fires()) return -1;
  return real.fstat(fd, st);
}
int fstat64(int fd, struct stat64* st) {
  if (is_watched(fd) && is_call("fstat") && fires()) return -1;
  return real.fstat64(fd, st);
}

/* A file looked at by its name. These are the C library's functions, not
 * the system calls they make, which differ between its versions and under a
 * sanitizer; a build with 64-bit file offsets calls the 64 names. */
#define LOOK_BY_NAME(call, kind, status_type)                    \
  int call(const char* path, status_type* st) {                  \
    if (names_file(path) && is_call(kind) && fires()) return -1; \
    return real.call(path, st);                                  \
  }
LOOK_BY_NAME(stat, "stat", struct stat)
LOOK_BY_NAME(stat64, "stat", struct stat64)

int flock(int fd, int operation) {
  if (is_watched(fd) && is_call("flock") && fires()) return -1;
  return real.flock(fd, operation);
}

off_t lseek(int fd, off_t offset, int whence) {
  if (is_watched(fd) && is_call("lseek") && fires()) return -1;
  return real.lseek(fd, offset, whence);
}
off64_t lseek64(int fd, off64_t offset, int whence) {
  if (is_watched(fd) && is_call("lseek") && fires()) return -1;
  return real.lseek64(fd, offset, whence);
}

int close(int fd) {
  if (is_watched(fd)) {
    forget(fd);
    if (is_call("close") && fires()) {
      int saved = errno;
      real.close(fd);
      errno = saved;
      return -1;
    }
  }
  return real.close(fd);
}

int tcsetattr(int fd, int actions, const struct termios* modes) {
  const int result = real.tcsetattr(fd, actions, modes);
  if (result == 0 && is_watched(fd) && is_call("tcsetattr")) (void)fires();
  return result;
}

int tcgetattr(int fd, struct termios* modes) {
  if (is_watched(fd) && is_call("tcgetattr") && fires()) return -1;
  return real.tcgetattr(fd, modes);
}
