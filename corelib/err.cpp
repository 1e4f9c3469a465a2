/*
 * Both setters overwrite all three fields, so a module and line never linger beside a newer code.
 */
#include "corelib/err.h"

#include <cstdio>

namespace {
// One record per process. The system is single-threaded; no locking on purpose.
int g_code = 0;
// Only the pointer is kept, so the string must outlive the record.
const char *g_module = nullptr;
int g_line = 0;
}  // namespace

void VLIBCErrSet(int code, const char *module, int line) {
    g_code = code;
    g_module = module;
    g_line = line;
}

void VLIBCErrSetCode(int code) {
    g_code = code;
    g_module = nullptr;
    g_line = 0;
}

int VLIBCErrGet() { return g_code; }
const char *VLIBCErrGetFile() { return g_module; }
int VLIBCErrGetLine() { return g_line; }

std::string VLIBCErrFormat() {
    // A longer text is cut to 159 characters by snprintf.
    char buf[160];
    std::snprintf(buf, sizeof buf, "[0x%04X %s:%d]", static_cast<unsigned>(g_code),
                  g_module ? g_module : "(null)", g_line);
    return buf;
}
