#include <cstring>
#include <string>
#include <vector>

#include "platform/encoding_base64.h"
#include "sched/sched_internal.h"

namespace {
static constexpr const char *kModule = "sched_task_from_hash";
}

int VEXASchedTaskFromHash(VEXA_SCHED_TASK *task, const VLIBSzHash *hash) {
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
        VLOG_ERR("Base64 decoding failed. [%s] %s", encoded.c_str(), SCHED_ERR);
        return -1;
    }
    if (size > kVexaSchedCmdSize - 1) size = kVexaSchedCmdSize - 1;
    std::memcpy(task->cmd, plain.data(), static_cast<size_t>(size));
    task->cmd[size] = '\0';
    return 0;
}
