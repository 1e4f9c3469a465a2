#include <cstring>

#include "corelib/file_kv.h"
#include "platform/hw_command.h"

bool VEXASupportUart2In(const char *conf) {
    char value[512] = {};
    return VLIBCFileGetKeyValue(conf, "supportuart2", value, sizeof value, 0) > 0 &&
           std::strcmp(value, "yes") == 0;
}

bool VEXASupportUart2() {
    // The board's wiring does not change while the process runs.
    static const bool answer = VEXASupportUart2In(kSupportUart2Conf);
    return answer;
}
