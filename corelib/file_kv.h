// Flat key=value configuration files: /etc/vexainfo.conf, the VERSION files, the update
// status file and many service files.
//
// File format as every function here reads it:
//   - Text lines ended by a line feed, of any length; the last line may lack its line feed.
//   - A line whose very first character is '#' or ';' is a comment: never matched, copied
//     unchanged by every writer. "  # x=1" is not a comment (its key is "# x").
//   - The key is the first non-empty piece of the line before a '='; the value is the rest
//     of the line after that '=' up to the line feed ("a=b=c" has key "a", value "b=c").
//   - Key and value are trimmed: tab, line feed, carriage return and space off both ends,
//     then one pair of enclosing double quotes ("majorversion = \"4\"" reads as 4).
//   - Keys compare byte for byte, case-sensitively. A line without '=' carries its trimmed
//     text as key and no value.
//   - Several lines may carry the same key: readers take the first (or, asked to, the last),
//     the single-key writer rewrites the first and drops the others.
//
// Every writer replaces the file through a complete, synced temporary copy renamed over it
// (see file_rewrite.h), keeping the file's owner, group and permission bits; the single-key
// writer leaves a file alone that its rewrite would not change. Failures
// return -1 (0 for VLIBCFileCheckKeyValue) and record a code in the last-error record.
// No locks are taken: callers that share a file with other programs use the named locks.
#pragma once

#include "corelib/sz_hash.h"
#include "corelib/sz_list.h"

// Flag of VLIBCFileGetKeyValue: take the last matching line instead of the first.
inline constexpr int kFileKeyValueLast = 0x1;

// Reads the value of `key` into `buf` (`size` bytes including the terminator).
// Returns strlen(value) + 1 when found (the room the value needs), 0 when no line carries
// the key with a value (code 0x2000), -1 on failure: 0x0D00 bad argument (absent path or
// key, negative flags or size, absent buffer with a non-zero size), 0x0900 cannot open,
// 0x0100 the value does not fit (the buffer then keeps what an earlier fitting match of a
// last-match read put there, or is untouched), 0x0A00 read error.
// With buf null and size 0 it is a size query.
// Examples, file "majorversion=\"4\"\nempty=\nblank= \n":
//   ("majorversion", buf, 5, 0) -> 2, buf "4";  ("majorversion", nullptr, 0, 0) -> 2
//   ("empty", ...) -> 0 (0x2000);  ("blank", buf, 5, 0) -> 1, buf ""
// With flag kFileKeyValueLast the last matching line decides the result.
int VLIBCFileGetKeyValue(const char *path, const char *key, char *buf, int size, int flags);

// Sets `key` to `value` with `format` (null: "%s=%s\n"). The first line carrying the key
// keeps its key text and spacing and gets the new value; later lines carrying the key are
// dropped; a missing key is appended on a line of its own. A missing file is created with
// the one line and the permission bits of the file-creation mask. A file in which exactly
// one line carries the key and that line already reads as it would be written (same key
// text, format and value) is left alone: 1 is returned and nothing is written or synced.
// Returns 1, or -1: 0x0D00 bad argument (also a key no reader could find again: empty,
// holding '=' or a line feed, with blanks at either end or in enclosing double quotes; a
// key starting with '#' or ';' that no line carries, since appended it would be a comment;
// a value holding a line feed), 0x4000 bad format, 0x0900 cannot open/create or a directory,
// 0x2700 cannot read the file status, 0x0B00 read or write error, 0x2800 rename failed.
int VLIBCFileSetKeyValue(const char *path, const char *key, const char *value, const char *format);

// Removes every line carrying `key`. Returns the number of lines removed, 0 when none
// carried it (code 0x2000; the file is only read: no temporary copy is made, so this holds
// even where none could be), -1 on failure (codes as the setter).
int VLIBCFileRemoveKey(const char *path, const char *key);

// Reads pairs into `*out` (an allocated hash; the pointer is updated when it grows).
// `seps` are the separator characters (callers pass "="); lines that are comments, have no
// separator or an empty key are skipped. Without wanted keys (null or empty list) every
// pair is stored and a later line overwrites an earlier one; with wanted keys only those
// are stored, each from the first line carrying it, and reading stops once all are found.
// Returns the hash's entry count, -1 on failure (0x0D00, 0x0200, 0x0900, 0x0A00).
int VLIBCFileGetKeys(const char *path, const VLIBSzList *wanted, VLIBSzHash **out, const char *seps);

// Sets the keys of `set` and removes the keys of `remove` (may be null) in one rewrite.
// Every line of a key in `remove` is dropped; the first line of a key in `set` is written
// anew with the trimmed key ("  c = 3" -> "c=new"; but "  #k=1" -> "  #k=new", which
// trimmed would turn into a comment) and later lines of that key are dropped; keys of `set` not in the file
// are appended in the hash's slot order (an empty key is skipped). Comment lines are those of the readers: "
// #k=1" carries the key "#k". Keys found in the file are struck from the caller's hashes; a refused call
// (0x0D00, 0x4000) leaves both hashes as they were. A missing file is created with mode 0644. Returns the
// number of lines replaced, removed and appended; -1 on failure (codes as VLIBCFileSetKeyValue, including its
// refusal of keys, and 0x0200).
int VLIBCFileSetKeys(const char *path, VLIBSzHash *set, VLIBSzHash *remove, const char *format);

// 1 when the value of `key` equals `expected` ignoring letter case ("YES" equals "yes"),
// 0 when it differs or on failure, `dflt` when the key is missing.
int VLIBCFileCheckKeyValue(const char *path, const char *key, const char *expected, int dflt);

// 1 when `line` carries `key` (see the format above), else 0.
int VLIBCFileLineKeyMatch(const char *line, const char *key);
