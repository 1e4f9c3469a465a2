// vexa-update verify-patch DIR [--json]: the installed system's verdict on an unpacked
// patch. It belongs to the installed system, not to a patch: a patch carries its own
// updater, so only a program that was here before the patch arrived can decide whether the
// patch's program may run. The front end runs it before it starts the patch's updater and
// starts that only on status 0.
//
// Exit status: 0 good; otherwise the verdict's status (Verdict in updater/patch_manifest.h):
// 1 the check could not be made, 10 no manifest, 11 the manifest does not parse, 12
// signature missing while keys are installed, 13 bad signature, 14 signed by a key that is
// not trusted, 15 a listed file is missing, 16 a file's size or SHA-256 differs, 17 a file
// the manifest does not list, 18 an unsafe listed path (absolute, "..", a link, not a
// regular file); 2 a usage error. The verdict is one line: on standard output when good,
// on standard error otherwise, and in the system log either way.
#include <syslog.h>

#include <cstdio>
#include <string>

#include "tools/vexa-update/cli.h"
#include "tools/vexa-update/commands.h"
#include "updater/patch_manifest.h"

namespace vexa_update {

namespace {

const CommandHelp kHelp = {
    "verify-patch",
    "usage: vexa-update verify-patch [--json] DIR\n",
    "Checks the unpacked patch in DIR against its manifest (manifest.vexa: every file with\n"
    "its size and SHA-256) and, when trusted keys are installed in\n"
    "/etc.defaults/update-keys, that the manifest carries a good signature\n"
    "(manifest.vexa.sig) by one of them. Without installed keys only the integrity is\n"
    "checked, and the verdict says so.\n"
    "  --json  one JSON object: dir, status, good, message, unusable_keys\n"
    "\n"
    "Exit status: 0 good; 1 the check could not be made; 10 no manifest; 11 the manifest\n"
    "does not parse; 12 signature missing while keys are installed; 13 bad signature;\n"
    "14 signed by a key that is not trusted; 15 a listed file is missing; 16 a file's\n"
    "size or SHA-256 differs; 17 a file the manifest does not list; 18 an unsafe listed\n"
    "path (absolute, \"..\", a symbolic link, not a regular file); 2 usage error.\n",
};

}  // namespace

int RunVerifyPatch(int argc, char **argv) {
    CommandLine line;
    if (const int rc = ParseCommandLine(argc, argv, kHelp, {}, &line); rc != kExitOk) return rc;
    if (line.help) return PrintHelp(kHelp);
    if (line.operands.size() != 1)
        return UsageError(kHelp, line.operands.empty() ? "verify-patch: missing DIR"
                                                       : "verify-patch takes one DIR, not " +
                                                             std::to_string(line.operands.size()));
    const std::string &dir = line.operands[0];
    const patch_manifest::TrustedKeys keys = patch_manifest::LoadTrustedKeys(patch_manifest::kTrustedKeysDir);
    for (const std::string &bad : keys.unusable) {
        std::fprintf(stderr, "vexa-update: warning: trusted key %s/%s is not usable\n",
                     patch_manifest::kTrustedKeysDir, bad.c_str());
        syslog(LOG_WARNING, "trusted key %s/%s is not usable", patch_manifest::kTrustedKeysDir, bad.c_str());
    }
    const patch_manifest::PatchCheck check = patch_manifest::CheckPatch(dir);
    const int status = static_cast<int>(check.verdict);
    const bool good = check.verdict == patch_manifest::Verdict::kGood;
    if (good)
        syslog(LOG_INFO, "patch %s is good: %s", dir.c_str(), check.message.c_str());
    else
        syslog(LOG_ERR, "patch %s refused (status %d): %s", dir.c_str(), status, check.message.c_str());
    if (line.json) {
        nlohmann::json j;
        j["dir"] = dir;
        j["status"] = status;
        j["good"] = good;
        j["message"] = check.message;
        j["unusable_keys"] = keys.unusable;
        PrintJson(j);
    } else if (good) {
        std::printf("vexa-update: patch %s is good: %s\n", dir.c_str(), check.message.c_str());
    } else {
        std::fprintf(stderr, "vexa-update: patch %s refused (status %d): %s\n", dir.c_str(), status,
                     check.message.c_str());
    }
    return status;
}

}  // namespace vexa_update
