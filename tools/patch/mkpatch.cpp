// vexa-mkpatch: see mkpatch_cli.cpp for the options.
#include "tools/patch/mkpatch_cli.h"

int main(int argc, char **argv) { return vexa_patch::MkPatchMain(argc, argv); }
