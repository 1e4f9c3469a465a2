#include "corelib/file_kv.h"

#include <strings.h>
#include <sys/stat.h>

#include <climits>
#include <cstring>
#include <string>
#include <unordered_set>
#include <vector>

#include "corelib/err.h"
#include "corelib/fd.h"
#include "corelib/file_rewrite.h"
#include "corelib/file_rewrite_lines.h"
#include "corelib/file_text.h"
#include "corelib/log.h"
#include "corelib/sz_owner.h"

using vlibc::FileOwner;
using vlibc::LineAction;
using vlibc::LineReader;
using vlibc::LineRule;
using vlibc::UniqueFile;

int VLIBCFileLineKeyMatch(const char *line, const char *key) {
    static constexpr const char *kModule = "file_line_key_match";
    if (!line || !key) {
        VLIBC_SET_ERR(vlibc::kErrBadParam);
        return 0;
    }
    return vlibc::LineCarriesKey(line, key) ? 1 : 0;
}

int VLIBCFileGetKeyValue(const char *path, const char *key, char *buf, int size, int flags) {
    static constexpr const char *kModule = "file_get_key_value";
    if (!path || !key || flags < 0 || size < 0 || (!buf && size != 0)) {
        VLIBC_SET_ERR(vlibc::kErrBadParam);
        return -1;
    }
    UniqueFile in(std::fopen(path, "re"));
    if (!in) {
        VLIBC_SET_ERR(vlibc::kErrOpen);
        return -1;
    }
    const bool take_last = (flags & kFileKeyValueLast) != 0;
    // The matching line that decides: the first, or with take_last the last one. A line
    // that carries the key without a value makes the key read as missing.
    bool found = false;
    size_t need = 0;
    LineReader lines(in.get());
    while (lines.Next()) {
        if (!vlibc::LineCarriesKey(lines.view(), key)) continue;
        const std::optional<std::string> value = vlibc::PairValue(lines.view());
        found = value.has_value();
        if (found) {
            need = value->size() + 1;
            if (buf && need <= static_cast<size_t>(size)) std::memcpy(buf, value->c_str(), need);
        }
        if (!take_last) break;
    }
    if (lines.error()) {
        VLIBC_SET_ERR(vlibc::kErrRead);
        return -1;
    }
    if (!found) {
        VLIBC_SET_ERR(vlibc::kErrNotFound);
        return 0;
    }
    if (need > INT_MAX || (buf && need > static_cast<size_t>(size))) {
        VLIBC_SET_ERR(vlibc::kErrBufferTooSmall);
        return -1;
    }
    return static_cast<int>(need);
}

namespace {

// Whether setting `key` to `value` leaves `path` exactly as it is: the file can be read,
// exactly one line carries the key, and that line already reads as the writer would write
// it (key text, format, value and line feed). Anything else, a read failure included, is
// left to the rewrite, which reports its own errors.
bool KeyValueInPlace(FILE *in, const char *key, const char *value, const char *format) {
    LineReader lines(in);
    bool found = false;
    while (lines.Next()) {
        if (!vlibc::LineCarriesKey(lines.view(), key)) continue;
        if (found) return false;  // a later line of the key would be dropped
        found = true;
        if (vlibc::FormatPair(format, vlibc::KeyText(lines.view()), value) != lines.view()) return false;
    }
    return found && !lines.error();
}

// Files up to this size are read into memory once, for both the check above and the
// rewrite; a larger one is read twice from its open stream rather than held whole.
constexpr size_t kSetReadOnceLimit = 1 << 20;

// Reads what is left of `in` into `*out`, up to `limit` bytes: true when it all fitted
// and was read without error.
bool ReadWhole(FILE *in, size_t limit, std::string *out) {
    char chunk[8192];
    size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, in)) > 0) {
        if (out->size() + got > limit) return false;
        out->append(chunk, got);
    }
    return std::ferror(in) == 0;
}

// Whether no line of `path` carries `key`: the file is a regular file, reads to its end
// without error, and no line carries the key. Anything else (a missing file, a directory,
// a read failure) is left to the rewrite, which reports its own errors.
bool KeyAbsent(const char *path, const char *key) {
    UniqueFile in(std::fopen(path, "re"));
    if (!in) return false;
    struct stat st;
    if (::fstat(::fileno(in.get()), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    LineReader lines(in.get());
    while (lines.Next())
        if (vlibc::LineCarriesKey(lines.view(), key)) return false;
    return !lines.error();
}

}  // namespace

int VLIBCFileSetKeyValue(const char *path, const char *key, const char *value, const char *format) {
    static constexpr const char *kModule = "file_set_key_value";
    if (!path || !key || !value || !vlibc::KeyReadsBack(key) || !vlibc::FitsOnOneLine(value)) {
        VLIBC_SET_ERR(vlibc::kErrBadParam);
        return -1;
    }
    if (int code = vlibc::CheckPairFormat(format); code != 0) {
        VLIBC_SET_ERR(code);
        return -1;
    }
    bool replaced = false;
    LineRule rule;
    rule.line = [&](std::string_view line, FILE *out) {
        if (!vlibc::LineCarriesKey(line, key)) return LineAction::kKeep;
        if (replaced) return LineAction::kDrop;  // a later line of the same key
        replaced = true;
        // The key keeps the form and spacing it has in the file; a rewritten last line
        // always ends with the format's line feed.
        return vlibc::WritePair(out, format, vlibc::KeyText(line), value) ? LineAction::kReplaced
                                                                          : LineAction::kWriteFailed;
    };
    rule.at_end = [&](FILE *out, bool ends_with_newline) {
        if (replaced) return 0;
        // Appended at the start of a line, a key like "#k" would be a comment that no
        // reader matches: such a key can only be given a new value where a line has it.
        if (vlibc::KeyStartsAsComment(key)) return vlibc::kErrBadParam;  // the target is not touched
        if ((!ends_with_newline && std::fputc('\n', out) == EOF) ||
            !vlibc::WritePair(out, format, key, value))
            return vlibc::kErrWrite;
        return 0;
    };
    // A read failure is reported as a failed write of the new file.
    rule.read_error = vlibc::kErrWrite;

    // A file that already holds the value as it would be written is left alone: no
    // rewrite, no sync, same inode and times. Settings set on every start-up (the LAN
    // port count, the set-up mark) then cost a read, not a rewrite of the settings file.
    // The file is opened and read once for that check and the rewrite, which therefore
    // also see the same contents.
    UniqueFile in;
    FileOwner owner;
    bool missing = false;
    int code = vlibc::OpenRewriteSource(path, &in, &owner, &missing);
    if (code != 0 && !missing) {
        VLIBC_SET_ERR(code);
        return -1;
    }
    if (code != 0) {
        // A file that does not exist yet is created with the mode a plain creat() would give it.
        code = vlibc::RewriteLinesFrom(nullptr, path, FileOwner::New(vlibc::CreationMode()), rule);
    } else if (std::string text; ReadWhole(in.get(), kSetReadOnceLimit, &text)) {
        UniqueFile mem(text.empty() ? nullptr : ::fmemopen(text.data(), text.size(), "r"));
        if (!text.empty() && !mem) {
            VLIBC_SET_ERR(vlibc::kErrOutOfMemory);
            return -1;
        }
        if (mem && KeyValueInPlace(mem.get(), key, value, format)) return 1;
        if (mem) std::rewind(mem.get());
        code = vlibc::RewriteLinesFrom(mem.get(), path, owner, rule);
    } else if (std::ferror(in.get())) {
        code = rule.read_error;
    } else {
        // Too large to hold: the check, then the rewrite, each read it from the start.
        std::rewind(in.get());
        if (KeyValueInPlace(in.get(), key, value, format)) return 1;
        std::rewind(in.get());
        code = vlibc::RewriteLinesFrom(in.get(), path, owner, rule);
    }
    if (code != 0) {
        VLIBC_SET_ERR(code);
        return -1;
    }
    return 1;
}

int VLIBCFileRemoveKey(const char *path, const char *key) {
    static constexpr const char *kModule = "file_remove_key";
    if (!path || !key) {
        VLIBC_SET_ERR(vlibc::kErrBadParam);
        return -1;
    }
    // A file without the key is left alone without even a temporary copy being written:
    // removals run on every boot (the wireless bridge member of a model without wireless)
    // and then cost a read. The result is the one the copy would have given, but for a
    // directory where no temporary file can be made: nothing to remove is no failure there.
    if (KeyAbsent(path, key)) {
        VLIBC_SET_ERR(vlibc::kErrNotFound);
        return 0;
    }
    int removed = 0;
    LineRule rule;
    rule.line = [&](std::string_view line, FILE *) {
        if (!vlibc::LineCarriesKey(line, key)) return LineAction::kKeep;
        ++removed;
        return LineAction::kDrop;
    };
    // No line carried the key: the target is not touched.
    rule.at_end = [&](FILE *, bool) { return removed == 0 ? vlibc::kErrNotFound : 0; };
    rule.read_error = vlibc::kErrWrite;  // as for VLIBCFileSetKeyValue
    if (int code = vlibc::RewriteLines(path, rule); code != 0) {
        VLIBC_SET_ERR(code);
        return code == vlibc::kErrNotFound ? 0 : -1;
    }
    return removed;
}

int VLIBCFileGetKeys(const char *path, const VLIBSzList *wanted, VLIBSzHash **out, const char *seps) {
    static constexpr const char *kModule = "file_get_keys";
    if (!path || !out || !*out || !seps || !*seps) {
        VLIBC_SET_ERR(vlibc::kErrBadParam);
        return -1;
    }
    vlibc::SzListOwner work(0);
    if (!work) {
        VLIBC_SET_ERR(vlibc::kErrOutOfMemory);
        return -1;
    }
    UniqueFile in(std::fopen(path, "re"));
    if (!in) {
        VLIBC_SET_ERR(vlibc::kErrOpen);
        return -1;
    }
    const bool all = !wanted || wanted->count == 0;
    if (!all) {
        // The owner keeps the updated pointer, also after a failure.
        if (!VLIBCSzListOr(work.addr(), wanted, 0)) {
            VLOG_ERR("VLIBCSzListOr() failed!! vexaerr=[0x%04X]", VLIBCErrGet());
            return -1;
        }
    }
    std::string key, value;
    LineReader lines(in.get());
    while (lines.Next()) {
        const std::string_view line = lines.view();
        if (vlibc::IsCommentLine(line) || !vlibc::SplitPair(line, seps, &key, &value)) continue;
        int index = -1;
        if (!all) {
            index = VLIBCSzListFind(work.get(), key.c_str());
            if (index < 0) continue;
        }
        if (VLIBCSzHashSetValue(out, key.c_str(), value.c_str()) < 0) {
            VLIBC_SET_ERR(vlibc::kErrOutOfMemory);
            return -1;
        }
        if (!all) {
            (void)VLIBCSzListRemove(work.get(), index);  // the index was just found: cannot fail
            if (work.get()->count == 0) break;
        }
    }
    if (lines.error()) {
        VLIBC_SET_ERR(vlibc::kErrRead);
        return -1;
    }
    return (*out)->used;
}

namespace {

// Whether every key of `set` that would be written can be read back (KeyReadsBack). The
// empty key is let through: it is never written (see the append loop).
bool SetKeysReadBack(const VLIBSzHash *set) {
    for (int i = 0; i < set->slot_count; ++i) {
        const char *key = set->slots[i].key;
        if (key && *key && !vlibc::KeyReadsBack(key)) return false;
    }
    return true;
}

}  // namespace

int VLIBCFileSetKeys(const char *path, VLIBSzHash *set, VLIBSzHash *remove, const char *format) {
    static constexpr const char *kModule = "file_set_keys";
    if (!path || !set || !vlibc::HashFitsOnLines(set) || !SetKeysReadBack(set)) {
        VLIBC_SET_ERR(vlibc::kErrBadParam);
        return -1;
    }
    if (int code = vlibc::CheckPairFormat(format); code != 0) {
        VLIBC_SET_ERR(code);
        return -1;
    }
    int changed = 0;
    // Keys found in the file, struck from the caller's hashes only once the new contents
    // are decided, so that a refused call leaves the hashes as they were. A key set or
    // removed here drops its further lines (`done`), so no stale duplicate survives.
    std::vector<std::string> struck_set, struck_remove;
    std::unordered_set<std::string> set_done, remove_done, done;
    LineRule rule;
    rule.line = [&](std::string_view line, FILE *out) {
        // The readers' rule: comment lines and blank lines carry no key to change.
        const std::string key = vlibc::LineKey(line).value_or(std::string());
        if (key.empty()) return LineAction::kKeep;
        const char *new_value = set_done.count(key) ? nullptr : VLIBCSzHashGetValue(set, key.c_str());
        if (remove && !remove_done.count(key) && VLIBCSzHashGetValue(remove, key.c_str())) {
            remove_done.insert(key);
            struck_remove.push_back(key);
            done.insert(key);
            ++changed;
            return LineAction::kDrop;
        }
        if (new_value) {
            // The key is written trimmed, except one that starts like a comment
            // ("  #k=1"): at the start of the line it would turn the entry into a
            // comment, so it keeps the text before its '=' as the line has it.
            const std::string_view key_text = vlibc::KeyStartsAsComment(key) ? vlibc::KeyText(line) : key;
            const bool ok = vlibc::WritePair(out, format, key_text, new_value);
            set_done.insert(key);
            struck_set.push_back(key);
            done.insert(key);
            ++changed;
            return ok ? LineAction::kReplaced : LineAction::kWriteFailed;
        }
        if (done.count(key)) {
            ++changed;  // a later line of a key set or removed above
            return LineAction::kDrop;
        }
        return LineAction::kKeep;
    };
    rule.at_end = [&](FILE *out, bool ends_with_newline) {
        // Appended at the start of a line, a key like "#k" would be a comment that no reader
        // matches: such a key can only be given a new value where a line has it.
        for (int i = 0; i < set->slot_count; ++i) {
            const char *key = set->slots[i].key;
            if (key && vlibc::KeyStartsAsComment(key) && !set_done.count(key)) return vlibc::kErrBadParam;
        }
        auto strike = [](VLIBSzHash *hash, const std::vector<std::string> &keys) {
            for (const std::string &key : keys) {
                if (!VLIBCSzHashRemoveKey(hash, key.c_str())) {
                    VLOG_ERR("VLIBCSzHashRemoveKey() szKey=%s", key.c_str());
                    return false;
                }
            }
            return true;
        };
        if (!strike(set, struck_set) || (remove && !strike(remove, struck_remove)))
            return vlibc::kRewriteDropped;
        for (int i = 0; i < set->slot_count; ++i) {  // slot order, as VLIBCSzHashEnumKey gives it
            const VLIBSzHashSlot &slot = set->slots[i];
            if (!slot.key || !*slot.key) continue;
            if ((!ends_with_newline && std::fputc('\n', out) == EOF) ||
                !vlibc::WritePair(out, format, slot.key, slot.value ? slot.value : ""))
                return vlibc::kErrWrite;
            ends_with_newline = true;
            ++changed;
        }
        return 0;
    };
    rule.read_error = vlibc::kErrWrite;  // as for VLIBCFileSetKeyValue
    // A file that does not exist yet is created with mode 0644, whatever the umask.
    const int code = vlibc::RewriteLines(path, rule, [] { return FileOwner::New(0644); });
    if (code == vlibc::kRewriteDropped) return -1;  // logged, and the record left as it was
    if (code != 0) {
        VLIBC_SET_ERR(code);
        return -1;
    }
    return changed;
}

int VLIBCFileCheckKeyValue(const char *path, const char *key, const char *expected, int dflt) {
    static constexpr const char *kModule = "file_check_key_value";
    if (!path || !key || !expected) {
        VLIBC_SET_ERR(vlibc::kErrBadParam);
        return 0;
    }
    char value[512];
    const int r = VLIBCFileGetKeyValue(path, key, value, sizeof value, 0);
    if (r < 0) {
        VLOG_DEBUG("VLIBCFileGetKeyValue(%s) failed %s", key, VLIBCErrFormat().c_str());
        return 0;
    }
    if (r == 0) return dflt;
    return ::strcasecmp(value, expected) == 0 ? 1 : 0;
}
