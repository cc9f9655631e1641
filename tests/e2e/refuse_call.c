/* Runs a program with one system call refused by a seccomp filter, so that
 * a test can make a call fail that no file, limit or preload can: fstatfs,
 * rt_sigaction, rt_sigprocmask. The filter holds across exec and for every
 * call of that number, the C library's own included (the loader reads
 * libraries with pread, so pread is not offered).
 *
 *   refuse_call CALL[=FIRST] ERRNO -- PROGRAM ARG...
 *
 * CALL is one of the names below, ERRNO a number. With =FIRST, a number,
 * only the calls whose first argument is FIRST and whose second is not null
 * are refused: for rt_sigaction, the setting of that signal's action, not
 * the look at it. The loader's calls before the program's main are none of
 * these. Exits with 125 when the filter cannot be put in place.
 */
#define _GNU_SOURCE
#include <errno.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

/* The numbers a call may have on this processor: a 32-bit one has the
 * 64-bit-offset forms (fstatfs64) that its C library calls instead. */
static const struct {
  const char* name;
  long numbers[2];
} calls[] = {
#ifdef SYS_fstatfs64
    {"fstatfs", {SYS_fstatfs, SYS_fstatfs64}},
#else
    {"fstatfs", {SYS_fstatfs, -1}},
#endif
    {"rt_sigaction", {SYS_rt_sigaction, -1}},
    {"rt_sigprocmask", {SYS_rt_sigprocmask, -1}},
};

/* Where in the call's data a half of argument i lies: each argument is 64
 * bits, in the processor's byte order. */
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
#define LOW_HALF 0
#else
#define LOW_HALF 4
#endif
#define ARGUMENT(i, half) (offsetof(struct seccomp_data, args) + 8 * (i) + (half))

int main(int argc, char** argv) {
  if (argc < 5 || strcmp(argv[3], "--") != 0) {
    fprintf(stderr, "usage: refuse_call CALL ERRNO -- PROGRAM ARG...\n");
    return 125;
  }
  char* first = strchr(argv[1], '=');
  if (first != NULL) *first++ = '\0';
  const long* numbers = NULL;
  for (size_t i = 0; i < sizeof calls / sizeof calls[0]; ++i)
    if (strcmp(calls[i].name, argv[1]) == 0) numbers = calls[i].numbers;
  if (numbers == NULL) {
    fprintf(stderr, "refuse_call: unknown call %s\n", argv[1]);
    return 125;
  }
  const unsigned error = (unsigned)atoi(argv[2]) & SECCOMP_RET_DATA;
  /* Load the call's number; on either match, where no first argument is
   * given, refuse it; else refuse it where its first argument is that one
   * and its second (both halves) is not 0. Allow the rest. */
  struct sock_filter program[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, (unsigned)numbers[0], 2, 0),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, (unsigned)numbers[1], 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_IMM, first != NULL),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 0, 7, 0),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, ARGUMENT(0, LOW_HALF)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, first != NULL ? (unsigned)atoi(first) : 0, 0, 4),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, ARGUMENT(1, LOW_HALF)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 0, 0, 3),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, ARGUMENT(1, 4 - LOW_HALF)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 0, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | error),
  };
  struct sock_fprog filter = {sizeof program / sizeof program[0], program};
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
      prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter) != 0) {
    perror("refuse_call: seccomp");
    return 125;
  }
  execv(argv[4], argv + 4);
  perror("refuse_call: exec");
  return 125;
}
