// The process-wide last-error record of the core library.
//
// Every library failure stores a code, the name of the library module that detected it
// and the source line. The record is overwritten by the next failure and never cleared
// by a success, so it means something only right after a call that reported failure
// (or, for the configuration readers, right after a "not found" result of 0).
#pragma once

#include <string>

// Codes recorded by the core library. The values are multiples of 0x100.
namespace vlibc {
inline constexpr int kErrBufferTooSmall = 0x0100;  // result does not fit the caller's buffer
inline constexpr int kErrOutOfMemory = 0x0200;
inline constexpr int kErrLockTimeout = 0x0400;  // named lock not taken in time / not upgradable
inline constexpr int kErrUnlock = 0x0500;
inline constexpr int kErrOpen = 0x0900;  // file or directory cannot be opened or used
inline constexpr int kErrRead = 0x0A00;
inline constexpr int kErrWrite = 0x0B00;  // write, flush, sync, chown/chmod or close
inline constexpr int kErrLockDir = 0x0C00;
inline constexpr int kErrBadParam = 0x0D00;
inline constexpr int kErrNotFound = 0x2000;
inline constexpr int kErrSectionEmpty = 0x2200;
inline constexpr int kErrStat = 0x2700;
inline constexpr int kErrRename = 0x2800;
inline constexpr int kErrChild = 0x2A00;    // child did not end normally
inline constexpr int kErrTimeout = 0x2E00;  // child exceeded its time limit
inline constexpr int kErrFormatString = 0x3100;
inline constexpr int kErrBadFormat = 0x4000;
inline constexpr int kErrConvert = 0x8000;  // character-set conversion
inline constexpr int kErrSignal = 0x8100;   // signal not delivered
}  // namespace vlibc

void VLIBCErrSet(int code, const char *module, int line);
void VLIBCErrSetCode(int code);
int VLIBCErrGet();
const char *VLIBCErrGetFile();
int VLIBCErrGetLine();

// The record as callers append it to a log line: "[0x%04X %s:%d]" with code, module and
// line. An absent module prints as "(null)", the way the C library prints a null %s.
// Example: after VLIBCErrSet(0x0900, "file_get_key_value", 120) -> "[0x0900 file_get_key_value:120]".
// This is the one way to print the record: a log line that reports it says
//   VLOG_ERR("cannot read %s %s", path, VLIBCErrFormat().c_str());
// rather than spelling out the three fields (or only the code) itself.
std::string VLIBCErrFormat();

// Records a failure at the current line. Needs a `kModule` naming the library module in scope:
//   static constexpr const char *kModule = "file_get_key_value";
#define VLIBC_SET_ERR(code) VLIBCErrSet((code), kModule, __LINE__)
