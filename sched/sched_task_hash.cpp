// A task record as a string hash and back (sched_task_hash.h).
#include "sched/sched_task_hash.h"

#include <cstring>
#include <string>
#include <vector>

#include "platform/encoding_base64.h"
#include "sched/sched_internal.h"
#include "sched/sched_param_table.h"

namespace {
// Room for the Base64 text of the longest command (16,383 bytes -> 21,844 characters).
constexpr int kEncodedSize = 32768;
}  // namespace

int VEXASchedTaskFromHash(VEXA_SCHED_TASK *task, const VLIBSzHash *hash) {
    static constexpr const char *kModule = "sched_task_from_hash";
    if (task == nullptr || hash == nullptr) {
        SCHED_BAD_ARG(task == nullptr ? "NULL != pTask" : "NULL != pHash");
        return -1;
    }
    if (vexa_sched::FillTaskFromHash(task, hash, kModule) != 0) return -1;
    // The command is decoded from the stored text as a whole. (Decoding the copy in the
    // field would cut the Base64 text of a long command - up to 21,844 characters for the
    // field's 16,383 bytes - and make the task unreadable.)
    const char *text = VLIBCSzHashGetValue(hash, "cmd");
    const std::string encoded = text != nullptr ? text : task->cmd;
    std::vector<unsigned char> plain(encoded.size() / 4 * 3 + 1);
    int size = static_cast<int>(plain.size());
    if (!VEXAEncodingBase64Decode(encoded.data(), static_cast<int>(encoded.size()), plain.data(), &size)) {
        VLOG_ERR("Base64 decoding failed. [%s] %s", encoded.c_str(), VLIBCErrFormat().c_str());
        return -1;
    }
    if (size > kVexaSchedCmdSize - 1) size = kVexaSchedCmdSize - 1;
    std::memcpy(task->cmd, plain.data(), static_cast<size_t>(size));
    task->cmd[size] = '\0';
    return 0;
}

int VEXASchedTaskToHash(VLIBSzHash **hash, const VEXA_SCHED_TASK *task) {
    static constexpr const char *kModule = "sched_task_to_hash";
    if (hash == nullptr || *hash == nullptr || task == nullptr) {
        SCHED_BAD_ARG(hash == nullptr ? "((void *)0) != ppHash"
                                      : (*hash == nullptr ? "((void *)0) != *ppHash" : "NULL != pTask"));
        return -1;
    }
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
            VLOG_ERR("Set hash value failed. key:[%s], val:[%s]. %s", row.key, value.data(),
                     VLIBCErrFormat().c_str());
            return -1;
        }
    }
    const char *cmd = VLIBCSzHashGetValue(*hash, "cmd");
    if (cmd == nullptr) {
        VLOG_ERR("Failed to get cmd in hash");
        return -1;
    }
    std::vector<char> encoded(kEncodedSize);
    const std::string plain = cmd;
    if (VEXAEncodingBase64Encode(reinterpret_cast<const unsigned char *>(plain.data()),
                                 static_cast<int>(plain.size()), encoded.data(), kEncodedSize, 0) < 0) {
        VLOG_ERR("Base64 encoding failed. [%s] %s", plain.c_str(), VLIBCErrFormat().c_str());
        return -1;
    }
    if (VLIBCSzHashSetValue(hash, "cmd", encoded.data()) < 0) {
        VLOG_ERR("set hash failed. key:[cmd], val:[%s] %s", encoded.data(), VLIBCErrFormat().c_str());
        return -1;
    }
    // No value may hold a newline: the store has one line per key.
    VLIBSzHash *h = *hash;
    for (int s = 0; s < h->slot_count; ++s) {
        if (h->slots[s].key == nullptr) continue;
        for (char *c = h->slots[s].value; *c != '\0'; ++c)
            if (*c == '\n') *c = ' ';
    }
    return 0;
}
