/* tmux_relay.c: the tmux that bench/monitor_idle.sh puts first on the
 * monitor's PATH, so that a key can be timed while a capture is in flight.
 *
 * Built by the script with
 *   cc -O2 -DREAL='"/usr/bin/tmux"' -DLOG='"calls.log"' -DSLOW='"slow"' \
 *      -DHELD='"held"' -DHOLD_MS=300 -o tmux tmux_relay.c
 * (LOG "" counts nothing). With LOG set, it appends "tmux ARG1" to it, as
 * the script's other counting wrappers do. A control-mode client (-C before
 * the command) is given its input through a relay process: the relay reads
 * what the monitor writes, line by line, and passes each line on to the real
 * tmux, at once; only a capture-pane line that comes while the file SLOW
 * exists is held for HOLD_MS ms first, with the file HELD there while it is
 * held. The real tmux is exec'd in this process, so the monitor's child is
 * the real client (its signals reach it); the relay is that client's child
 * and ends when the monitor closes the client's input or the client ends.
 * Any other tmux program is exec'd straight away. */
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

/* Writes all of buf to fd; 0 when fd no longer takes it. */
static int write_all(int fd, const char* buf, size_t len) {
  while (len > 0) {
    ssize_t n = write(fd, buf, len);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return 0;
    buf += n;
    len -= (size_t)n;
  }
  return 1;
}

static int exists(const char* path) { return access(path, F_OK) == 0; }

/* Whether line (without its line feed) is a capture-pane command as the
 * monitor writes them: its words quoted, the command first. */
static int is_capture(const char* line, size_t len) {
  static const char kQuoted[] = "'capture-pane'";
  static const char kBare[] = "capture-pane";
  return (len >= sizeof kQuoted - 1 && memcmp(line, kQuoted, sizeof kQuoted - 1) == 0) ||
         (len >= sizeof kBare - 1 && memcmp(line, kBare, sizeof kBare - 1) == 0);
}

static void hold(void) {
  int fd = open(HELD, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd >= 0) close(fd);
  struct timespec left = {HOLD_MS / 1000, (long)(HOLD_MS % 1000) * 1000000L};
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

/* Passes lines from `in` on to `out` until either ends. */
static void relay(int in, int out) {
  char buf[1 << 16];
  size_t have = 0;
  for (;;) {
    if (have == sizeof buf) {
      /* A line longer than the buffer: passed on as it is. */
      if (!write_all(out, buf, have)) return;
      have = 0;
    }
    ssize_t n = read(in, buf + have, sizeof buf - have);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    have += (size_t)n;
    size_t start = 0;
    for (;;) {
      char* eol = memchr(buf + start, '\n', have - start);
      if (eol == NULL) break;
      size_t len = (size_t)(eol - (buf + start)) + 1;
      int held = is_capture(buf + start, len) && exists(SLOW);
      if (held) hold();
      int ok = write_all(out, buf + start, len);
      if (held) unlink(HELD);
      if (!ok) return;
      start += len;
    }
    memmove(buf, buf + start, have - start);
    have -= start;
  }
  if (have > 0) write_all(out, buf, have);
}

/* Whether argv asks for a control-mode client: -C among the options that
 * come before the command. */
static int is_control(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    if (arg[0] != '-' || arg[1] == '\0' || strcmp(arg, "--") == 0) return 0;
    if (strchr(arg, 'C') != NULL) return 1;
    /* -L NAME, -S PATH, -f FILE, -T FEATURES: a value in the next argument. */
    if (arg[2] == '\0' && strchr("LSfT", arg[1]) != NULL) ++i;
  }
  return 0;
}

int main(int argc, char** argv) {
  if (LOG[0] != '\0') {
    int fd = open(LOG, O_WRONLY | O_APPEND | O_CREAT, 0644);
    if (fd >= 0) {
      const char* first = argc > 1 ? argv[1] : "";
      (void)!write(fd, "tmux ", 5);
      (void)!write(fd, first, strlen(first));
      (void)!write(fd, "\n", 1);
      close(fd);
    }
  }
  if (is_control(argc, argv)) {
    int fds[2];
    if (pipe(fds) == 0) {
      pid_t pid = fork();
      if (pid == 0) {
        /* The relay keeps the monitor's end of the input and the pipe's
         * writing end; the client's output and errors are not its own, so
         * that they end when the client ends. */
        int null = open("/dev/null", O_RDWR);
        if (null >= 0) {
          dup2(null, STDOUT_FILENO);
          dup2(null, STDERR_FILENO);
        }
        for (int fd = 3; fd < 1024; ++fd) {
          if (fd != fds[1]) close(fd);
        }
        relay(STDIN_FILENO, fds[1]);
        _exit(0);
      }
      if (pid > 0) {
        dup2(fds[0], STDIN_FILENO);
        close(fds[0]);
        close(fds[1]);
      } else {
        close(fds[0]);
        close(fds[1]);
      }
    }
  }
  argv[0] = (char*)REAL;
  execv(REAL, argv);
  return 127;
}
