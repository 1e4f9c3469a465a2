// The subcommands of vexa-update. Each takes its own argv (argv[0] is the subcommand's
// name) and returns the program's exit status (cli.h): 0, 1 for what is not as it should
// be or cannot be read, 2 for a usage error.
#pragma once

namespace vexa_update {

// The running or last update: stage, percent, result code and key, messages.
int RunStatus(int argc, char **argv);
// The past update runs of the update log, newest first.
int RunHistory(int argc, char **argv);
// The installed boot images, boot loader and BIOS image against the boot partition's list.
int RunVerify(int argc, char **argv);
// What an update from a patch would do here, writing nothing.
int RunPlan(int argc, char **argv);
// The installed system's verdict on an unpacked patch: its manifest and signature.
int RunVerifyPatch(int argc, char **argv);

}  // namespace vexa_update
