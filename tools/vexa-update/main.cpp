// vexa-update: the updates of the appliance for the people who look after it.
//
//   vexa-update status [--follow]   the running or last update (progress and result)
//   vexa-update history             the update runs of the update log, newest first
//   vexa-update verify              the boot images against the boot partition's list
//   vexa-update plan PATCHDIR       what an update from that patch would do, writing nothing
//   vexa-update verify-patch DIR    an unpacked patch against its manifest and, when trusted
//                                   keys are installed, its signature
//
// Every subcommand takes --json (machine-readable output) and --help. Exit status: 0
// success; 1 what was asked about is not as it should be or cannot be read (one line on
// stderr); 2 usage error (the usage on stderr); verify-patch has a status per refusal
// (cmd_verify_patch.cpp).
#include <syslog.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "tools/vexa-update/cli.h"
#include "tools/vexa-update/commands.h"

namespace {

// One row per subcommand: its name, its function and a one-line summary for the usage.
struct Command {
    const char *name;
    int (*run)(int argc, char **argv);
    const char *summary;
};

constexpr Command kCommands[] = {
    {"status", vexa_update::RunStatus, "the running or last update: stage, percent, result"},
    {"history", vexa_update::RunHistory, "past update runs from the update log, newest first"},
    {"verify", vexa_update::RunVerify,
     "the installed boot images against the boot partition's checksum list"},
    {"plan", vexa_update::RunPlan, "what an update from a patch would do here, writing nothing"},
    {"verify-patch", vexa_update::RunVerifyPatch, "check an unpacked patch against its signed manifest"},
};

void PrintUsage(FILE *out) {
    std::fputs("usage: vexa-update COMMAND [--json] [--help] [ARGS]\n\ncommands:\n", out);
    for (const Command &c : kCommands) std::fprintf(out, "  %-14s %s\n", c.name, c.summary);
    std::fputs("\nvexa-update COMMAND --help shows a command's options and output.\n", out);
}

}  // namespace

int main(int argc, char **argv) {
    openlog("vexa-update", LOG_PID, LOG_USER);
    if (argc < 2) {
        std::fputs("vexa-update: no command given\n", stderr);
        PrintUsage(stderr);
        return vexa_update::kExitUsage;
    }
    const std::string cmd = argv[1];
    if (cmd == "-h" || cmd == "--help") {
        PrintUsage(stdout);
        return vexa_update::kExitOk;
    }
    for (const Command &c : kCommands)
        if (cmd == c.name) return c.run(argc - 1, argv + 1);
    std::fprintf(stderr, "vexa-update: unknown command \"%s\"\n", cmd.c_str());
    PrintUsage(stderr);
    return vexa_update::kExitUsage;
}
