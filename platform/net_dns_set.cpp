// One static name server.
#include "corelib/err.h"
#include "corelib/sz_list.h"
#include "platform/net.h"

namespace {
constexpr const char *kModule = "net_dns_set";
}

int VEXANetDnsSet(const char *server) {
    if (server == nullptr || server[0] == '\0') {
        VLIBC_SET_ERR(vlibc::kErrBadParam);
        return -1;
    }
    VLIBSzList *list = VLIBCSzListAlloc(512);
    if (list == nullptr) {
        VLIBC_SET_ERR(vlibc::kErrOutOfMemory);
        return -1;
    }
    // Starts as failure, so a failed push skips the setting but still reaches the free below.
    int ret = -1;
    // The push gets the pointer's address; later calls use the pointer as it left it.
    if (VLIBCSzListPush(&list, server) >= 0) ret = VEXANetDnsListSet(list);  // checks the address
    VLIBCSzListFree(list);
    return ret;
}
