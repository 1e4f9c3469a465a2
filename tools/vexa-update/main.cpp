// vexa-update: the installed system's command for update patches.
//
//   vexa-update verify-patch DIR    checks the unpacked patch in DIR against its manifest and,
//                                   when trusted keys are installed, its signature
//   vexa-update COMMAND --help      the usage of one command
//
// It belongs to the installed system, not to a patch: a patch carries its own updater, so
// only a program that was here before the patch arrived can decide whether the patch's
// program may run. The front end runs `verify-patch` before it starts the patch's updater
// and starts it only on status 0.
//
// Exit status of verify-patch: 0 good; otherwise the verdict's status (see Verdict in
// updater/patch_manifest.h): 1 the check could not be made, 10 no manifest, 11 the
// manifest does not parse, 12 signature missing while keys are installed, 13 bad
// signature, 14 signed by a key that is not trusted, 15 a listed file is missing, 16 a
// file's size or SHA-256 differs, 17 a file the manifest does not list, 18 an unsafe
// listed path (absolute, "..", a link, not a regular file). 2 is a usage error (with the
// usage on standard error). The verdict is one line: on standard output when good, on
// standard error otherwise, and in the system log either way.
//
// New commands are one more entry in kCommands: each gets its words after the command
// name and answers --help from its CommandHelp.
#include <syslog.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "updater/patch_manifest.h"

namespace {

constexpr int kExitUsage = 2;

struct Command {
    const char *name;
    const char *synopsis;  // after "vexa-update "
    const char *summary;   // one line, for the list of commands
    const char *details;   // after the synopsis, for "COMMAND --help"
    int (*run)(const Command &self, const std::vector<std::string> &words);
};

int VerifyPatch(const Command &self, const std::vector<std::string> &words);

constexpr Command kCommands[] = {
    {"verify-patch", "verify-patch DIR", "check an unpacked patch against its signed manifest",
     "Checks the unpacked patch in DIR against its manifest (manifest.vexa: every file with\n"
     "its size and SHA-256) and, when trusted keys are installed in\n"
     "/etc.defaults/update-keys, that the manifest carries a good signature\n"
     "(manifest.vexa.sig) by one of them. Without installed keys only the integrity is\n"
     "checked, and the verdict says so.\n"
     "\n"
     "Exit status: 0 good; 1 the check could not be made; 10 no manifest; 11 the manifest\n"
     "does not parse; 12 signature missing while keys are installed; 13 bad signature;\n"
     "14 signed by a key that is not trusted; 15 a listed file is missing; 16 a file's\n"
     "size or SHA-256 differs; 17 a file the manifest does not list; 18 an unsafe listed\n"
     "path (absolute, \"..\", a symbolic link, not a regular file); 2 usage error.\n",
     VerifyPatch},
};

void PrintUsage(FILE *out) {
    std::fprintf(out, "usage: vexa-update COMMAND [ARG...]\n\ncommands:\n");
    for (const Command &c : kCommands) std::fprintf(out, "  %-14s %s\n", c.name, c.summary);
    std::fprintf(out, "\n\"vexa-update COMMAND --help\" shows the usage of one command.\n");
}

// A usage error (of `command`, or of the command line as a whole): what was wrong, then
// the usage, on standard error. Returns the exit status 2.
int UsageError(const Command *command, const std::string &why) {
    std::fprintf(stderr, "vexa-update%s%s: %s\n", command ? " " : "", command ? command->name : "",
                 why.c_str());
    if (command)
        std::fprintf(stderr, "usage: vexa-update %s\n(\"vexa-update %s --help\" tells more)\n",
                     command->synopsis, command->name);
    else
        PrintUsage(stderr);
    return kExitUsage;
}

bool IsHelp(const std::string &word) { return word == "--help" || word == "-h"; }

// Splits a command's words into operands; --help prints the command's usage. Returns -1
// to go on, otherwise the exit status. A word starting with "-" is an option (none yet but
// --help), so "./-dir" names such a folder.
int Operands(const Command &self, const std::vector<std::string> &words, std::vector<std::string> *operands) {
    for (const std::string &w : words) {
        if (IsHelp(w)) {
            std::printf("usage: vexa-update %s\n\n%s", self.synopsis, self.details);
            return 0;
        }
        if (w.size() > 1 && w[0] == '-') return UsageError(&self, "unknown option '" + w + "'");
        operands->push_back(w);
    }
    return -1;
}

int VerifyPatch(const Command &self, const std::vector<std::string> &words) {
    std::vector<std::string> operands;
    if (const int rc = Operands(self, words, &operands); rc >= 0) return rc;
    if (operands.size() != 1)
        return UsageError(&self, operands.empty() ? "missing DIR"
                                                  : "takes one DIR, not " + std::to_string(operands.size()));
    const std::string &dir = operands[0];
    const patch_manifest::TrustedKeys keys = patch_manifest::LoadTrustedKeys(patch_manifest::kTrustedKeysDir);
    for (const std::string &bad : keys.unusable) {
        std::fprintf(stderr, "vexa-update: warning: trusted key %s/%s is not usable\n",
                     patch_manifest::kTrustedKeysDir, bad.c_str());
        syslog(LOG_WARNING, "trusted key %s/%s is not usable", patch_manifest::kTrustedKeysDir, bad.c_str());
    }
    const patch_manifest::PatchCheck check = patch_manifest::CheckPatch(dir);
    const int status = static_cast<int>(check.verdict);
    if (check.verdict == patch_manifest::Verdict::kGood) {
        std::printf("vexa-update: patch %s is good: %s\n", dir.c_str(), check.message.c_str());
        syslog(LOG_INFO, "patch %s is good: %s", dir.c_str(), check.message.c_str());
    } else {
        std::fprintf(stderr, "vexa-update: patch %s refused (status %d): %s\n", dir.c_str(), status,
                     check.message.c_str());
        syslog(LOG_ERR, "patch %s refused (status %d): %s", dir.c_str(), status, check.message.c_str());
    }
    return status;
}

}  // namespace

int main(int argc, char **argv) {
    openlog("vexa-update", LOG_PID, LOG_USER);
    if (argc < 2) return UsageError(nullptr, "missing command");
    const std::string name = argv[1];
    if (IsHelp(name) || name == "help") {
        PrintUsage(stdout);
        return 0;
    }
    for (const Command &c : kCommands) {
        if (name == c.name) return c.run(c, std::vector<std::string>(argv + 2, argv + argc));
    }
    return UsageError(nullptr, "unknown command '" + name + "'");
}
