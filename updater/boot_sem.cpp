// The semaphore that serialises boot-partition access between processes.
#include <errno.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <syslog.h>

#include "updater/boot_lock.h"

namespace {

constexpr key_t kKey = 0x72669799;

// semctl's fourth argument, which the C library leaves for the caller to declare.
union SemArg {
    int val;
    struct semid_ds *buf;
    unsigned short *array;
};

int SemOp(short delta) {
    int id = -1;
    if (!VEXABootSemGet(&id)) {
        syslog(LOG_ERR, "VEXABootSemGet fail\n");
        return 0;
    }
    struct sembuf op = {0, delta, SEM_UNDO};
    int rc;
    // A wait may sleep for as long as another process holds the partition; a signal
    // handler running meanwhile is no reason to give up the wait.
    do rc = ::semop(id, &op, 1);
    while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        syslog(LOG_ERR, "semop fail semid %d errno %d\n", id, errno);
        return 0;
    }
    return 1;
}

}  // namespace

int VEXABootSemGet(int *id) {
    if (!id) return 0;
    const int created = ::semget(kKey, 1, IPC_CREAT | IPC_EXCL | 0666);
    if (created >= 0) {
        SemArg one;
        one.val = 1;
        if (::semctl(created, 0, SETVAL, one) != 0) return 0;
        *id = created;
        return 1;
    }
    if (errno != EEXIST) return 0;
    // Another process made the set: use it as it stands, whatever its value. An id of -1
    // (the set vanished meanwhile) makes the following semop fail and report it.
    *id = ::semget(kKey, 1, 0666);
    return 1;
}

int VEXABootSemWait() { return SemOp(-1); }

int VEXABootSemSignal() { return SemOp(+1); }
