// The per-file check behind "vexa-update verify": each file listed in a boot partition's
// checksum list "checksum.vexa" judged the way the update's verify step judges it (the
// first two words of "/usr/bin/cksum -o 3 FILE" against the record's CRC and size, and the
// four-byte sample against its key and sum), but every file on its own, so that an
// operator sees which one differs instead of the first failure only.
#pragma once

#include <string>
#include <vector>

namespace vexa_update {

enum class FileState { kGood, kChanged, kMissing, kNotListed };
// "good", "changed", "missing", "not listed".
const char *FileStateName(FileState state);

// One record "CRC SIZE NAME KEY SUM" of a checksum list.
struct ListRecord {
    std::string crc, size, name, key, sum;
    int line = 0;  // 1-based line number in the list
};

// The records of a checksum list's text, up to its trailer ("# Vexacksum ..."), which ends
// the list as it does for the update. Fields are separated by runs of spaces and tabs.
// False with *error (naming the line) for a line that is neither a record nor the trailer:
// an empty line, another comment, a line with fewer than five fields.
//   "1234 3 a 5 294\n# Vexacksum 3 5 294\n" -> one record {"1234", "3", "a", "5", "294"}
bool ParseChecksumList(const std::string &text, std::vector<ListRecord> *out, std::string *error);

// Runs "/usr/bin/cksum -o 3 PATH" without a shell; its standard output in *out. The exit
// status, or -1 when it could not be run or was ended by a signal.
int RunChecksumTool(const std::string &path, std::string *out);

// Judges the file at `path` against its record: kMissing when there is no file there,
// kChanged when the checksum tool, the size or the sample disagree (or the file cannot be
// read: *detail says which), kGood otherwise. Runs the checksum tool without a shell and
// reads its output through a pipe; nothing is written anywhere.
FileState CheckListedFile(const std::string &path, const ListRecord &record, std::string *detail);

}  // namespace vexa_update
