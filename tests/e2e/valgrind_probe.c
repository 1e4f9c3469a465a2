/* A small program with the faults the memory-check mode must catch, one per argument:
 *   clean       frees what it allocates and exits 0
 *   read        reads one byte past the end of a heap block
 *   leak        loses the only pointer to a heap block
 *   child-leak  forks a child that loses a block and ends with _exit; exits with its status
 *   exec-child  forks a child that executes /bin/true; exits with its status
 * Used by valgrind_mode_test.cpp; built without sanitizers, which valgrind cannot run. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

static volatile char sink;

static void leak(void) {
    char *volatile p = malloc(4096);
    if (p) memset(p, 1, 4096);
    p = NULL;
}

static int wait_child(pid_t pid) {
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid) return 2;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 3;
}

int main(int argc, char **argv) {
    const char *what = argc > 1 ? argv[1] : "";
    if (strcmp(what, "clean") == 0) {
        free(malloc(16));
        return 0;
    }
    if (strcmp(what, "read") == 0) {
        char *p = malloc(16);
        if (!p) return 2;
        memset(p, 0, 16);
        volatile size_t past_end = 16; /* hidden from the compiler's own check */
        sink = p[past_end];
        free(p);
        return 0;
    }
    if (strcmp(what, "leak") == 0) {
        leak();
        return 0;
    }
    if (strcmp(what, "child-leak") == 0) {
        pid_t pid = fork();
        if (pid == 0) {
            leak();
            _exit(0);
        }
        return wait_child(pid);
    }
    if (strcmp(what, "exec-child") == 0) {
        pid_t pid = fork();
        if (pid == 0) {
            execl("/bin/true", "true", (char *)NULL);
            _exit(127);
        }
        return wait_child(pid);
    }
    fprintf(stderr, "valgrind_probe: unknown case '%s'\n", what);
    return 2;
}
