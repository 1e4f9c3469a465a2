// The command line of vexa-mkpatch, kept in the library so that it can be tested in-process.
#pragma once

namespace vexa_patch {

// Parses the options (getopt_long), builds the patch, reports errors on standard error.
// Returns the exit status: 0 when the patch was written, 1 otherwise.
int MkPatchMain(int argc, char **argv);

}  // namespace vexa_patch
