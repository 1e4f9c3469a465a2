/*
 * Turns a task record into a string hash for the store. The hash is cleared, each stored row of
 * the parameter table is formatted and set under its key, the command is then read back and
 * replaced by its Base64 text, and last the newlines in the values become spaces. Setting a value
 * takes the address of the hash pointer, so the caller must go on with *hash as it is after the
 * call.
 */
#include <cstring>
#include <string>
#include <vector>

#include "platform/encoding_base64.h"
#include "sched/sched_internal.h"

namespace {
static constexpr const char *kModule = "sched_task_to_hash";
// Room for the Base64 text of the longest command (16,383 bytes -> 21,844 characters).
constexpr int kEncodedSize = 32768;
}  // namespace

int VEXASchedTaskToHash(VLIBSzHash **hash, const VEXA_SCHED_TASK *task) {
    if (hash == nullptr || *hash == nullptr || task == nullptr) {
        SCHED_BAD_ARG(hash == nullptr ? "((void *)0) != ppHash"
                                      : (*hash == nullptr ? "((void *)0) != *ppHash" : "NULL != pTask"));
        return -1;
    }
    // From here on the old contents are gone, and a later failure leaves the hash partly filled.
    VLIBCSzHashClear(*hash);
    std::vector<char> value(kVexaSchedCmdSize);
    for (int i = 0; i < vexa_sched::kParamCount; ++i) {
        const vexa_sched::ParamRow &row = vexa_sched::kParamTable[i];
        if (!row.stored) continue;
        if (!vexa_sched::FormatRow(task, i, value.data(), value.size())) {
            // An enumeration value without a name writes nothing for its key.
            if (row.conv == vexa_sched::Conv::kEnumState || row.conv == vexa_sched::Conv::kEnumType) continue;
            VLOG_ERR("parm_table[%d].ToHashStr failed.", i);
            return -1;
        }
        if (VLIBCSzHashSetValue(hash, row.key, value.data()) < 0) {
            VLOG_ERR("Set hash value failed. key:[%s], val:[%s]. %s", row.key, value.data(), SCHED_ERR);
            return -1;
        }
    }
    // The loop must have set "cmd" as plain text by now, which needs a stored row with that key.
    const char *cmd = VLIBCSzHashGetValue(*hash, "cmd");
    if (cmd == nullptr) {
        VLOG_ERR("Failed to get cmd in hash");
        return -1;
    }
    std::vector<char> encoded(kEncodedSize);
    const std::string plain = cmd;
    if (VEXAEncodingBase64Encode(reinterpret_cast<const unsigned char *>(plain.data()),
                                 static_cast<int>(plain.size()), encoded.data(), kEncodedSize, 0) < 0) {
        VLOG_ERR("Base64 encoding failed. [%s] %s", plain.c_str(), SCHED_ERR);
        return -1;
    }
    if (VLIBCSzHashSetValue(hash, "cmd", encoded.data()) < 0) {
        VLOG_ERR("set hash failed. key:[cmd], val:[%s] %s", encoded.data(), SCHED_ERR);
        return -1;
    }
    // No value may hold a newline: the store has one line per key.
    VLIBSzHash *h = *hash;
    // Works on the slots in place, one character for another, so no value changes length. It has
    // to follow the encoding: newlines inside the command are already part of its Base64 text and
    // are kept.
    for (int s = 0; s < h->slot_count; ++s) {
        if (h->slots[s].key == nullptr) continue;
        for (char *c = h->slots[s].value; *c != '\0'; ++c)
            if (*c == '\n') *c = ' ';
    }
    return 0;
}
