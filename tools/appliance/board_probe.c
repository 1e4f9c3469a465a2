/* A minimal client of the board-control device, for testing the appliance harness.
 *
 *   appliance_board_probe command CODE [DATA]  -> board command record (136 bytes)
 *   appliance_board_probe query                -> power-control query, no argument
 *   appliance_board_probe superio-read         -> super-I/O register read {4, 0xFA, value}
 *   appliance_board_probe superio-write VALUE  -> super-I/O register write
 *   appliance_board_probe schedule N           -> power-on schedule record (308 bytes) with
 *                                                 N enabled slots {minute i, hour i, mask 127}
 *
 * Prints "rc=N errno=E" and, for a register read, " value=V"; exits 0 when the ioctl
 * returned a non-negative value.
 */
#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <unistd.h>

struct board_command {
    int32_t command;
    int32_t length;
    char data[128];
};

int main(int argc, char **argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: %s command CODE [DATA] | query | superio-read | superio-write V\n", argv[0]);
        return 2;
    }
    int fd = open("/dev/vexabios", O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        printf("open failed errno=%d\n", errno);
        return 1;
    }
    int rc = -1;
    unsigned char reg[3] = {4, 0xFA, 0};
    if (strcmp(argv[1], "command") == 0 && argc >= 3) {
        struct board_command rec;
        memset(&rec, 0, sizeof rec);
        rec.command = (int32_t)strtol(argv[2], NULL, 0);
        if (argc >= 4) {
            strncpy(rec.data, argv[3], sizeof rec.data - 1);
            rec.length = (int32_t)strlen(rec.data);
        }
        rc = ioctl(fd, 0xC0884B01UL, &rec);
    } else if (strcmp(argv[1], "query") == 0) {
        rc = ioctl(fd, 0xC0044BDAUL, NULL);
    } else if (strcmp(argv[1], "superio-read") == 0) {
        rc = ioctl(fd, 0xC0034BD8UL, reg);
    } else if (strcmp(argv[1], "schedule") == 0 && argc >= 3) {
        unsigned char rec[308];
        memset(rec, 0, sizeof rec);
        int32_t count = (int32_t)strtol(argv[2], NULL, 0);
        int32_t enabled = count > 0;
        memcpy(rec, &count, 4);
        memcpy(rec + 4, &enabled, 4);
        for (int i = 0; i < count && i < 100; ++i) {
            rec[8 + 3 * i] = (unsigned char)i;
            rec[8 + 3 * i + 1] = (unsigned char)i;
            rec[8 + 3 * i + 2] = 127;
        }
        rc = ioctl(fd, 0xC1344B13UL, rec);
    } else if (strcmp(argv[1], "superio-write") == 0 && argc >= 3) {
        reg[2] = (unsigned char)strtol(argv[2], NULL, 0);
        rc = ioctl(fd, 0xC0034BD9UL, reg);
    } else {
        fprintf(stderr, "unknown request %s\n", argv[1]);
        close(fd);
        return 2;
    }
    int err = rc < 0 ? errno : 0;
    if (strcmp(argv[1], "superio-read") == 0)
        printf("rc=%d errno=%d value=%d\n", rc, err, reg[2]);
    else
        printf("rc=%d errno=%d\n", rc, err);
    close(fd);
    return rc < 0 ? 1 : 0;
}
