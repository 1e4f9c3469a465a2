// Sectioned configuration files.
//
// A sectioned file holds sections of key=value lines, each opened by a header line:
//   [global]
//   workgroup = "HOME"
//   [public]
//   path=/volume1/public
// - A header is a line whose first character is '[' and whose last character before any
//   trailing white space is ']'. It is the header of section N when the text right after
//   '[' is N followed by ']' and only white space: "[global]\t\n" is section global,
//   "[ global ]" is not (case and blanks count).
// - A section's body is the lines after its header up to the next line starting with '['.
// - Pair lines split at the first '='; key and value are trimmed as in flat files. The
//   section reader does not know comments: "#note=x" reads as the key "#note". The writers
//   keep comment lines (first character '#' or ';') in the file.
// - A section is written as "[name]\n" and one line per hash entry in the hash's slot order,
//   with the caller's format (null: "%s=%s\n"). A format must hold "%s", then '=', then
//   "%s", then a line feed, and no other directive but "%%"; otherwise 0x4000.
// - The writers refuse (0x0D00) a key holding '=' or a line feed, a key starting with '['
//   (its line would end the section's body), and a value holding a line feed.
//
// Rewrites go through a complete, synced temporary copy renamed over the file (see
// file_rewrite.h); appends in place are undone on failure, but a crash during one can leave
// it cut short (see VLIBCFileAddSection and VLIBCFileAddLine). Failures return -1 and record
// a code in the last-error record (0x0D00 bad argument, 0x0900 cannot open or a directory,
// 0x0A00 read error, 0x0B00 write error, 0x2700 status, 0x2800 rename, 0x2000 not found,
// 0x2200 section missing or empty, 0x4000 bad format, 0x0200 out of memory).
#pragma once

#include <functional>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "corelib/sz_hash.h"
#include "corelib/sz_list.h"

// Pushes the name of every section header, in file order, onto `*list` (updated when it
// grows). A header line holding a NUL byte is left out: no name finds it.
// Returns the list's count; -1 on failure (also for a header of 1024 bytes or more).
int VLIBCFileEnumSection(const char *path, VLIBSzList **list);

// Reads the pairs of the first section named `section` into `*hash` (updated when it
// grows; a later line of the same key overwrites). Returns the hash's count, 0 when the
// section is missing or empty; -1 on failure.
int VLIBCFileGetSection(const char *path, const char *section, VLIBSzHash **hash);

// Copies the value of `key` in `section` into `value` (cut to `size` bytes). Returns 0;
// -1 on failure: 0x0D00, 0x2200 section missing or empty, 0x2000 key missing.
int VLIBCFileGetSectionValue(const char *path, const char *section, const char *key, char *value, int size);

// Replaces the body of `section` with the entries of `hash` under the header `new_name`
// (null: keep the name); comment lines of the old body stay, after the new entries. A file
// holding several sections of that name gets every one of them replaced.
// Returns 1; 0 when the section does not exist (code 0x2000, the file is not touched); -1.
int VLIBCFileSetSection(const char *path, const char *section, const char *new_name, const VLIBSzHash *hash,
                        const char *format);

// Sets one key of an existing, non-empty section (format required): the section is read,
// the key set, and the section written back with VLIBCFileSetSection, so every entry the
// reader returns is written anew in the format. Comment lines stay as they are; an entry
// read from a line that is no comment, such as "  #note=x", is written back like any other
// (as "#note=x", which from then on stays as a comment line and reads the same).
// Returns 0 or -1; a missing or empty section is not created (0x2200); 0x0D00 also for a
// key that starts like a comment ("#k", ";k": written at the start of a line it would be a
// comment, and a kept comment line "#k=old" would still give the value read), and when
// the section holds a key starting with '[' (read from a line such as "  [x=1"), which
// cannot be written back. The file is not touched when the call fails.
int VLIBCFileSetSectionValue(const char *path, const char *section, const char *key, const char *value,
                             const char *format);

// Removes the header and the body of `section` (of every section of that name) except its
// comment lines. Returns 1; 0 when the section does not exist (code 0x2000, the file is
// not touched); -1 on failure.
int VLIBCFileRemoveSection(const char *path, const char *section);

// Appends `section` with the entries of `hash`, creating the file. When the file's last
// line lacks a line feed, and for an empty file, a line feed is written first. Returns 1;
// 0 when a section of that name already exists; -1 on failure.
// The section is appended to the file in place, in one write, and synced. What a crash
// (power loss, SIGKILL) during that write can leave: the file as it was, or with the start
// of the section, cut anywhere (even inside its header or a value), at its end. Readers
// then see the section with fewer entries, or a last value cut short. An add of the same
// section (same name, entries and format) mends that: when the file ends with a strict
// prefix of what the add writes, starting at a line that starts with '[', the add writes
// the rest and returns 1 instead of 0. (A file that ends, not torn, with such a prefix,
// e.g. the header alone or the first of the entries, is completed the same way.)
int VLIBCFileAddSection(const char *path, const char *section, const VLIBSzHash *hash, const char *format);

// 1 when the first `len` bytes of `line` are the header of `section` (white space after
// the ']' is allowed within `len`), 0 otherwise; -1 (0x0D00) for an absent line or name.
//   ("[global]\t\n", 10, "global") -> 1;  ("[global] x", 10, "global") -> 0
int VLIBCFileMatchSection(const char *line, int len, const char *section);

namespace vlibc {

// Called by ForEachSection for each section with its name, a new hash holding its pairs,
// as VLIBCFileGetSection reads them into a new VLIBCSzHashAlloc(1024) hash (the walk frees
// it; a visitor that keeps it takes it and sets *hash to null), and what VLIBCFileGetSection(path, name)
// would return for it: the hash's count, or -1 with the code recorded. Returns 0 to go on; anything else ends
// the walk, which then returns it.
using SectionVisitor = std::function<int(const char *name, VLIBSzHash **hash, int got)>;

// Reads every section of a sectioned file in one pass: the sections VLIBCFileEnumSection
// lists, in that order, each with the pairs VLIBCFileGetSection would read for its name
// (a repeated name gets the pairs of the first section of that name again). The same as
// enumerating the sections and reading each one, without reading the file once per
// section. Returns the number of sections visited, the visitor's non-zero result, or -1 with
// the code recorded (the file cannot be opened or read, a header is too long: sections
// before the failure have been visited). With `from_comments`, it holds during each visit
// the keys of that section whose value read came from a comment line (which a section
// rewrite keeps in place, so that an editor writing the section back leaves them out, as
// VLIBCFileSetSectionValue does).
int ForEachSection(const char *path, const SectionVisitor &visit,
                   std::unordered_set<std::string> *from_comments = nullptr);

// Replaces several sections with one rewrite: every header named by a key of `sections`
// with its hash, as VLIBCFileSetSection(path, name, nullptr, hash, format) does for each
// (comments of the old body follow the new entries). Returns the number of those names
// found (the file is rewritten only when there is one; none: 0 with 0x2000), or -1 with
// the code recorded (nothing is written when a hash or the format is refused).
int SetSections(const char *path, const std::unordered_map<std::string, const VLIBSzHash *> &sections,
                const char *format);

}  // namespace vlibc
