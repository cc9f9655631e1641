/* Another terminal with the run's number, for the end-to-end tests: in a
 * mount namespace with a devpts instance of its own (a container's), opens
 * pseudo-terminals until it holds the one whose number is N, which is the
 * number of the run's own terminal in the other instance, runs the command,
 * and then writes on standard output every byte that reached that other
 * terminal. The command's exit status is its own; 125 when the terminal
 * could not be had.
 *
 *   other_terminal N COMMAND [ARG...]
 */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

/* It runs where /proc is covered by a tmpfs, where a sanitizer's runtime
 * can neither read its options from the environment (it reads them from
 * /proc/self/environ) nor stop the world for LeakSanitizer: in a build
 * with AddressSanitizer, however the flags asked for it, the leak check is
 * left out. Nothing calls this in any other build. */
const char* __asan_default_options(void);
const char* __asan_default_options(void) { return "detect_leaks=0"; }

int main(int argc, char** argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: other_terminal N COMMAND [ARG...]\n");
    return 125;
  }
  const int wanted = atoi(argv[1]);
  int held = -1;
  /* Each master stays open, so that the next one gets the next number. */
  for (int tries = 0; tries <= wanted + 16 && held < 0; ++tries) {
    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
      perror("other_terminal: posix_openpt");
      return 125;
    }
    int number = -1;
    if (ioctl(master, TIOCGPTN, &number) != 0) return 125;
    if (number == wanted) held = master;
  }
  if (held < 0) {
    fprintf(stderr, "other_terminal: no terminal numbered %d\n", wanted);
    return 125;
  }
  const pid_t child = fork();
  if (child < 0) return 125;
  if (child == 0) {
    execvp(argv[2], argv + 2);
    _exit(127);
  }
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  char buffer[4096];
  ssize_t n;
  while ((n = read(held, buffer, sizeof buffer)) > 0) fwrite(buffer, 1, (size_t)n, stdout);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
