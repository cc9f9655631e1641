/* A job-control parent that is late to take its terminal back, for the
 * end-to-end tests. It runs the command in a process group of its own in
 * the foreground of its terminal (standard input), as a shell does. When
 * the command stops it continues it at once, while the command still has
 * the foreground, waits until the terminal's echo is off again (the
 * command has taken its modes again) and the command has done all that its
 * continuing set off (it sleeps, no SIGCONT pending), then takes the
 * terminal back, as a shell would that was late to see the stop, and
 * creates the file GO (which lets a held run go). Unlike bash it puts no
 * modes of its own back, but with --own-modes, where it sets echo and
 * canonical input off once it has the terminal, as a line editor does. It
 * exits with the command's status.
 *
 *   klono_job_parent [--own-modes] GO COMMAND [ARG ...]
 */
#define _GNU_SOURCE
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

/* Whether the command has done what its continuing set off: it sleeps
 * again (state S of /proc/PID/status) and no SIGCONT waits for its handler
 * (SigPnd, ShdPnd). Where /proc cannot tell, it has. */
static int settled(pid_t child) {
  char path[64];
  snprintf(path, sizeof path, "/proc/%d/status", (int)child);
  FILE* status = fopen(path, "r");
  if (status == NULL) return 1;
  const unsigned long long cont = 1ULL << (SIGCONT - 1);
  int asleep = 0;
  int pending = 0;
  char line[256];
  while (fgets(line, sizeof line, status) != NULL) {
    unsigned long long mask = 0;
    if (strncmp(line, "State:", 6) == 0) asleep = strchr(line, 'S') != NULL;
    if ((sscanf(line, "SigPnd: %llx", &mask) == 1 || sscanf(line, "ShdPnd: %llx", &mask) == 1) &&
        (mask & cont) != 0)
      pending = 1;
  }
  fclose(status);
  return asleep && !pending;
}

/* Waits, a minute at most, until the command has settled. */
static int until_settled(pid_t child) {
  const struct timespec pause = {0, 1000 * 1000};
  for (int i = 0; i < 60000; ++i) {
    if (settled(child)) return 1;
    nanosleep(&pause, NULL);
  }
  return 0;
}

/* Waits, a minute at most, until the terminal echoes no more. */
static int echo_off(void) {
  const struct timespec pause = {0, 1000 * 1000};
  for (int i = 0; i < 60000; ++i) {
    struct termios modes;
    if (tcgetattr(STDIN_FILENO, &modes) != 0) return 0;
    if ((modes.c_lflag & ECHO) == 0) return 1;
    nanosleep(&pause, NULL);
  }
  return 0;
}

int main(int argc, char** argv) {
  const int own_modes = argc > 1 && strcmp(argv[1], "--own-modes") == 0;
  argv += own_modes;
  argc -= own_modes;
  if (argc < 3) {
    fprintf(stderr, "usage: klono_job_parent [--own-modes] GO COMMAND [ARG ...]\n");
    return 125;
  }
  signal(SIGTTOU, SIG_IGN);
  const pid_t child = fork();
  if (child < 0) return 125;
  if (child == 0) {
    setpgid(0, 0);
    tcsetpgrp(STDIN_FILENO, getpid());
    signal(SIGTTOU, SIG_DFL);
    execvp(argv[2], argv + 2);
    _exit(127);
  }
  setpgid(child, child);
  tcsetpgrp(STDIN_FILENO, child);
  int status = 0;
  while (waitpid(child, &status, WUNTRACED) == child && WIFSTOPPED(status)) {
    kill(child, SIGCONT);
    if (!echo_off()) fprintf(stderr, "klono_job_parent: the echo never went off\n");
    if (!until_settled(child)) fprintf(stderr, "klono_job_parent: the command never settled\n");
    tcsetpgrp(STDIN_FILENO, getpgrp());
    struct termios modes;
    if (own_modes && tcgetattr(STDIN_FILENO, &modes) == 0) {
      modes.c_lflag &= (tcflag_t) ~(ECHO | ICANON);
      tcsetattr(STDIN_FILENO, TCSANOW, &modes);
    }
    close(open(argv[1], O_WRONLY | O_CREAT, 0666));
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
