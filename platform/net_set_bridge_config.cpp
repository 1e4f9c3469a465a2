// The interface file of a bridge, a bridge member or a plain interface.
//   kind 3, device "gbr", partner "gwlan", static 10.0.6.1/255.255.255.0, not at boot ->
//   DEVICE=gbr TYPE=bridge PRIMARY=gwlan LOCAL_LAN=yes ONBOOT=no IPADDR=10.0.6.1
//   NETMASK=255.255.255.0 BOOTPROTO=static, and no BRIDGE line; every other key stays.
#include <cstdio>
#include <cstring>

#include "corelib/err.h"
#include "corelib/file_kv.h"
#include "corelib/file_ops.h"
#include "corelib/log.h"
#include "corelib/proc_exec.h"
#include "corelib/sz_owner.h"
#include "platform/net.h"

namespace {
constexpr const char *kModule = "net_set_bridge_config";

// Sets `key` in the hash (a removal list too: only its keys count).
bool Put(vlibc::SzHashOwner *hash, const char *key, const char *value) {
    return VLIBCSzHashSetValue(hash->addr(), key, value) >= 0;
}
}  // namespace

int VEXANetSetBridgeConfig(const VEXA_NET_IF_ADDR *addr, const VEXA_NET_BRIDGE *bridge) {
    if (bridge == nullptr) {
        VLOG_ERR("Wrong Parameter.");
        VLIBC_SET_ERR(vlibc::kErrBadParam);
        return -1;
    }
    // The device names a file in the interface folder: never empty, never another folder.
    const size_t dev_len = strnlen(bridge->device, sizeof bridge->device);
    if (dev_len == 0 || dev_len == sizeof bridge->device ||
        std::memchr(bridge->device, '/', dev_len) != nullptr) {
        VLOG_ERR("Wrong Parameter.");
        VLIBC_SET_ERR(vlibc::kErrBadParam);
        return -1;
    }
    vlibc::SzHashOwner set(1024);
    vlibc::SzHashOwner remove(1024);
    if (!set || !remove) {
        VLIBC_SET_ERR(vlibc::kErrOutOfMemory);
        return -1;
    }
    char file[54];
    std::snprintf(file, sizeof file, "%s/ifcfg-%s", kNetIfcfgDir, bridge->device);

    bool ok = Put(&set, "DEVICE", bridge->device);
    switch (bridge->kind) {
        case kNetBridgeNone:
            ok = ok && Put(&remove, "TYPE", "") && Put(&remove, "PRIMARY", "") && Put(&remove, "BRIDGE", "");
            break;
        case kNetBridge:
        case kNetBridgeLocalLan:
            ok = ok && Put(&set, "TYPE", "bridge") && Put(&set, "PRIMARY", bridge->partner) &&
                 Put(&remove, "BRIDGE", "");
            break;
        case kNetBridgeMember:
            ok = ok && Put(&set, "BRIDGE", bridge->partner) && Put(&remove, "TYPE", "") &&
                 Put(&remove, "PRIMARY", "");
            break;
        default:
            VLOG_ERR("Failed to set bridge config with wrong type.");
            VLIBC_SET_ERR(vlibc::kErrBadParam);
            return -1;
    }
    ok = ok &&
         (bridge->kind == kNetBridgeLocalLan ? Put(&set, "LOCAL_LAN", "yes") : Put(&remove, "LOCAL_LAN", ""));
    if (addr != nullptr) {
        ok = ok && Put(&set, "ONBOOT", addr->on_boot ? "yes" : "no");
        if (addr->is_static) {
            ok = ok && Put(&set, "IPADDR", addr->addr) && Put(&set, "NETMASK", addr->mask) &&
                 Put(&set, "BOOTPROTO", "static");
        } else {
            ok = ok && Put(&set, "BOOTPROTO", "dhcp") && Put(&remove, "IPADDR", "") &&
                 Put(&remove, "NETMASK", "");
        }
    }
    if (!ok) {
        VLIBC_SET_ERR(vlibc::kErrOutOfMemory);
        return -1;
    }
    if (VLIBCFileIsRegular(file)) {
        char saved[64];
        std::snprintf(saved, sizeof saved, "%s.saved", file);
        // The copy is a courtesy for whoever wants the old settings back; the write below
        // does not depend on it.
        if (VLIBCProcExec("/bin/cp", "-f", file, saved) != 0)
            VLOG_ERR("Failed to copy %s to %s", file, saved);
    }
    if (VLIBCFileSetKeys(file, set.get(), remove.get(), "%s=%s\n") < 0) return -1;
    return 0;
}
