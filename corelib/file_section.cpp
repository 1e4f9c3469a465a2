// Section readers and writers of sectioned configuration files.
#include "corelib/file_section.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "corelib/err.h"
#include "corelib/fd.h"
#include "corelib/file_rewrite_lines.h"
#include "corelib/file_text.h"
#include "corelib/log.h"
#include "corelib/sz_owner.h"

using vlibc::LineAction;
using vlibc::LineReader;
using vlibc::UniqueFile;

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

bool AllBlank(std::string_view text) {
    for (char c : text)
        if (!IsBlank(c)) return false;
    return true;
}

// "[name]  \n" -> true; "[name" -> false; "x[name]" -> false.
bool IsHeader(std::string_view line) {
    if (line.empty() || line[0] != '[') return false;
    size_t end = line.size();
    while (end > 0 && IsBlank(line[end - 1])) --end;
    return end > 0 && line[end - 1] == ']';
}

bool IsNamedHeader(std::string_view line, std::string_view name) {
    if (line.size() < name.size() + 2 || line[0] != '[') return false;
    if (line.compare(1, name.size(), name) != 0 || line[name.size() + 1] != ']') return false;
    return AllBlank(line.substr(name.size() + 2));
}

// Logs and records an absent or invalid argument the way the value accessors report it.
int InvalidArgument(const char *kModule, int line, const char *what) {
    syslog(LOG_ERR, "%s:%d Invaild Argument (%s)=[%d]\n", kModule, line, what, 0);
    VLIBCErrSet(vlibc::kErrBadParam, kModule, line);
    return -1;
}

enum class SectionEdit { kWrite, kRemove };

// The section rewrite shared by VLIBCFileSetSection and VLIBCFileRemoveSection: copies the
// file, replacing (or dropping) every header named `section` and the non-comment lines of
// its body. The file is replaced only when the section was found.
int RewriteSection(const char *kModule, const char *path, const char *section, const char *new_name,
                   const VLIBSzHash *hash, const char *format, SectionEdit edit) {
    const char *header = new_name ? new_name : section;
    bool found = false;
    bool in_body = false;
    vlibc::LineRule rule;
    rule.line = [&](std::string_view line, FILE *out) {
        if (!line.empty() && line[0] == '[') {
            in_body = IsNamedHeader(line, section);
            if (!in_body) return LineAction::kKeep;
            found = true;
            if (edit == SectionEdit::kRemove) return LineAction::kDrop;
            return VLIBCSzHash2File(out, header, hash, format) == 0 ? LineAction::kReplaced
                                                                    : LineAction::kWriteFailed;
        }
        if (!in_body) return LineAction::kKeep;
        return vlibc::IsCommentLine(line) ? LineAction::kKeep
                                          : LineAction::kDrop;  // comments follow the new entries
    };
    // Without the section the file keeps its contents.
    rule.at_end = [&](FILE *, bool) { return found ? 0 : vlibc::kErrNotFound; };
    rule.read_error = vlibc::kErrRead;
    if (int code = vlibc::RewriteLines(path, rule); code != 0) {
        VLIBC_SET_ERR(code);
        return code == vlibc::kErrNotFound ? 0 : -1;
    }
    return 1;
}

// Checks what a section writer is about to write. Returns 0 or the code to record.
// Besides what flat files refuse, a key may not start with '[': readers end a section's
// body at any line that does, so "[x=1" would hide the rest of the section and "[x=]"
// would open a new one.
int CheckSectionWrite(const char *name, const VLIBSzHash *hash, const char *format) {
    if (int code = vlibc::CheckPairFormat(format); code != 0) return code;
    if (name && !vlibc::FitsOnOneLine(name)) return vlibc::kErrBadParam;
    if (!vlibc::HashFitsOnLines(hash)) return vlibc::kErrBadParam;
    for (int i = 0; hash && i < hash->slot_count; ++i) {
        const char *key = hash->slots[i].key;
        if (key && key[0] == '[') return vlibc::kErrBadParam;
    }
    return 0;
}

// Reads the pairs of the first section named `section` into `*hash` (the section reader
// behind VLIBCFileGetSection). With `from_comments`, also gathers the keys whose last line
// in the section, the one that gives the value read, is a comment line: a section rewrite
// keeps those lines where they are. Returns the hash's count, or -1 with the code recorded.
int ReadSection(const char *kModule, const char *path, const char *section, VLIBSzHash **hash,
                std::unordered_set<std::string> *from_comments) {
    UniqueFile in(std::fopen(path, "re"));
    if (!in) {
        VLIBC_SET_ERR(vlibc::kErrOpen);
        return -1;
    }
    bool in_body = false;
    std::string key, value;
    LineReader lines(in.get());
    while (lines.Next()) {
        const std::string_view line = lines.view();
        if (!in_body) {
            in_body = IsNamedHeader(line, section);
            continue;
        }
        if (!line.empty() && line[0] == '[') break;  // only the first section of the name
        if (!vlibc::SplitPair(line, "=", &key, &value)) continue;
        if (VLIBCSzHashSetValue(hash, key.c_str(), value.c_str()) < 0) {
            VLIBC_SET_ERR(vlibc::kErrOutOfMemory);
            return -1;
        }
        if (from_comments) {
            if (vlibc::IsCommentLine(line))
                from_comments->insert(key);
            else
                from_comments->erase(key);
        }
    }
    if (lines.error()) {
        VLIBC_SET_ERR(vlibc::kErrRead);
        return -1;
    }
    return (*hash)->used;
}

// The name VLIBCFileEnumSection lists for `line`: 1 with *name set, 0 when the line lists
// no name, -1 for a header too long for its users' 1024-byte buffers.
int ListedName(std::string_view line, std::string *name) {
    if (!IsHeader(line)) return 0;
    if (line.size() >= 1024) return -1;
    const std::string header = vlibc::Trimmed(line);
    const size_t open = header.find('[');
    const size_t close = header.rfind(']');
    *name = open != std::string::npos && close != std::string::npos && close > open
                ? header.substr(open + 1, close - open - 1)
                : std::string();
    // A name is listed only when the readers, asked for it, find this header: a NUL
    // byte in the line cuts the name short ("[3]x\0003]" would list "3", the name of
    // another header), and no name a caller can pass finds such a header.
    return IsNamedHeader(line, name->c_str()) ? 1 : 0;
}

}  // namespace

int VLIBCFileMatchSection(const char *line, int len, const char *section) {
    static constexpr const char *kModule = "file_match_section";
    if (!line || !section || len < 0) {
        VLIBC_SET_ERR(vlibc::kErrBadParam);
        return -1;
    }
    // Never look past the terminator, whatever length the caller gives.
    const size_t n = strnlen(line, static_cast<size_t>(len));
    return IsNamedHeader(std::string_view(line, n), section) ? 1 : 0;
}

int VLIBCFileEnumSection(const char *path, VLIBSzList **list) {
    static constexpr const char *kModule = "file_enum_section";
    if (!path || !list || !*list) {
        VLIBC_SET_ERR(vlibc::kErrBadParam);
        return -1;
    }
    UniqueFile in(std::fopen(path, "re"));
    if (!in) {
        VLIBC_SET_ERR(vlibc::kErrOpen);
        return -1;
    }
    LineReader lines(in.get());
    std::string name;
    while (lines.Next()) {
        const int listed = ListedName(lines.view(), &name);
        if (listed < 0) {
            VLIBC_SET_ERR(vlibc::kErrBufferTooSmall);
            return -1;
        }
        if (listed == 0) continue;
        if (VLIBCSzListPush(list, name.c_str()) < 0) return -1;  // the push recorded why
    }
    if (lines.error()) {
        VLIBC_SET_ERR(vlibc::kErrRead);
        return -1;
    }
    return (*list)->count;
}

int VLIBCFileGetSection(const char *path, const char *section, VLIBSzHash **hash) {
    static constexpr const char *kModule = "file_get_section";
    if (!path || !section || !hash || !*hash) {
        VLIBC_SET_ERR(vlibc::kErrBadParam);
        return -1;
    }
    return ReadSection(kModule, path, section, hash, nullptr);
}

int VLIBCFileGetSectionValue(const char *path, const char *section, const char *key, char *value, int size) {
    static constexpr const char *kModule = "file_get_section_value";
    if (!path) return InvalidArgument(kModule, __LINE__, "((void *)0) != szFile");
    if (!section) return InvalidArgument(kModule, __LINE__, "((void *)0) != szSection");
    if (!key) return InvalidArgument(kModule, __LINE__, "((void *)0) != szKey");
    if (!value) return InvalidArgument(kModule, __LINE__, "((void *)0) != szValue");
    if (size <= 0) return InvalidArgument(kModule, __LINE__, "0 < cbValue");
    vlibc::SzHashOwner pairs(0);
    if (!pairs) {
        VLIBC_SET_ERR(vlibc::kErrOutOfMemory);
        return -1;
    }
    const int count = VLIBCFileGetSection(path, section, pairs.addr());
    if (count < 0) return -1;  // the reader recorded why
    if (count == 0) {
        VLIBC_SET_ERR(vlibc::kErrSectionEmpty);
        return -1;
    }
    const char *found = VLIBCSzHashGetValue(pairs.get(), key);
    if (!found) {
        VLIBC_SET_ERR(vlibc::kErrNotFound);
        return -1;
    }
    std::snprintf(value, static_cast<size_t>(size), "%s", found);
    return 0;
}

int VLIBCFileSetSection(const char *path, const char *section, const char *new_name, const VLIBSzHash *hash,
                        const char *format) {
    static constexpr const char *kModule = "file_set_section";
    if (!path || !section || !hash) {
        VLIBC_SET_ERR(vlibc::kErrBadParam);
        return -1;
    }
    if (int code = CheckSectionWrite(new_name ? new_name : section, hash, format); code != 0) {
        VLIBC_SET_ERR(code);
        return -1;
    }
    return RewriteSection(kModule, path, section, new_name, hash, format, SectionEdit::kWrite);
}

int VLIBCFileRemoveSection(const char *path, const char *section) {
    static constexpr const char *kModule = "file_remove_section";
    if (!path || !section) {
        VLIBC_SET_ERR(vlibc::kErrBadParam);
        return -1;
    }
    return RewriteSection(kModule, path, section, nullptr, nullptr, nullptr, SectionEdit::kRemove);
}

int VLIBCFileSetSectionValue(const char *path, const char *section, const char *key, const char *value,
                             const char *format) {
    static constexpr const char *kModule = "file_set_section_value";
    if (!path) return InvalidArgument(kModule, __LINE__, "((void *)0) != szFile");
    if (!section) return InvalidArgument(kModule, __LINE__, "((void *)0) != szSection");
    if (!key) return InvalidArgument(kModule, __LINE__, "((void *)0) != szKey");
    if (!value) return InvalidArgument(kModule, __LINE__, "((void *)0) != szValue");
    if (!format) return InvalidArgument(kModule, __LINE__, "NULL != szFormat");
    // A key that starts like a comment ("#k", ";k") cannot be given a value: the section is
    // written back in the format, which puts the key at the start of a line, where it is a
    // comment to every writer; and a comment line of the old body carrying the same key
    // stays after the new entries, so the reader would find the old value, not this one.
    if (vlibc::KeyStartsAsComment(key)) {
        VLOG_ERR("key [%s] starts like a comment and cannot be set in [%s] of %s", key, section, path);
        VLIBC_SET_ERR(vlibc::kErrBadParam);
        return -1;
    }
    vlibc::SzHashOwner pairs(1024);
    if (!pairs) {
        VLIBC_SET_ERR(vlibc::kErrOutOfMemory);
        return -1;
    }
    std::unordered_set<std::string> from_comments;
    const int count = ReadSection(kModule, path, section, pairs.addr(), &from_comments);
    if (count < 0) return -1;
    if (count == 0) {
        VLIBC_SET_ERR(vlibc::kErrSectionEmpty);
        return -1;
    }
    // Comment lines read as keys starting with '#' or ';'. The rewrite keeps those lines
    // in the file anyway; writing them back as entries would add a copy on every call.
    // A key such as "#note" read from "  #note=x", which is no comment, is an entry like
    // any other and is written back.
    for (const std::string &k : from_comments)
        (void)VLIBCSzHashRemoveKey(pairs.get(), k.c_str());  // read above
    if (VLIBCSzHashSetValue(pairs.addr(), key, value) < 0) {
        VLIBC_SET_ERR(vlibc::kErrOutOfMemory);
        return -1;
    }
    return VLIBCFileSetSection(path, section, nullptr, pairs.get(), format) > 0 ? 0 : -1;
}

int VLIBCFileAddSection(const char *path, const char *section, const VLIBSzHash *hash, const char *format) {
    static constexpr const char *kModule = "file_add_section";
    if (!path || !section || !hash) {
        VLIBC_SET_ERR(vlibc::kErrBadParam);
        return -1;
    }
    if (int code = CheckSectionWrite(section, hash, format); code != 0) {
        VLIBC_SET_ERR(code);
        return -1;
    }
    // The section as it is appended: "[name]\n" and the entries.
    std::string text;
    {
        char *buf = nullptr;
        size_t len = 0;
        UniqueFile mem(::open_memstream(&buf, &len));
        const bool ok =
            mem && VLIBCSzHash2File(mem.get(), section, hash, format) == 0 && std::fflush(mem.get()) == 0;
        mem.reset();  // closing the stream gives `buf` its final contents
        const std::unique_ptr<char, vlibc::FreeDeleter> owned(buf);
        if (!ok) {
            VLIBC_SET_ERR(vlibc::kErrOutOfMemory);
            return -1;
        }
        text.assign(buf, len);
    }
    UniqueFile file(std::fopen(path, "a+e"));
    if (!file) {
        VLIBC_SET_ERR(vlibc::kErrOpen);
        return -1;
    }
    bool ends_with_newline = false;  // an empty file also gets a leading line feed
    // The file's end from its last line starting with '[' on, and whether it is still a
    // strict prefix of `text`: what an add of this same section cut short by a crash
    // leaves. `tail_named`: the tail starts with this section's header.
    std::string tail;
    bool tail_is_prefix = false;
    bool tail_named = false;
    LineReader lines(file.get());
    while (lines.Next()) {
        const std::string_view line = lines.view();
        ends_with_newline = lines.ends_with_newline();
        if (!line.empty() && line[0] == '[') {
            if (tail_named) return 0;  // the section exists, and something follows it
            tail.clear();
            tail_is_prefix = true;
            tail_named = IsNamedHeader(line, section);
        }
        if (tail_is_prefix) {
            tail.append(line);
            tail_is_prefix = tail.size() < text.size() && text.compare(0, tail.size(), tail) == 0;
        }
    }
    if (lines.error()) {
        VLIBC_SET_ERR(vlibc::kErrRead);
        return -1;
    }
    // A torn add of this section at the end of the file is completed rather than reported
    // as an existing section: the file then holds exactly what the add would have written.
    std::string append;
    if (tail_is_prefix) {
        append = text.substr(tail.size());
    } else if (tail_named) {
        return 0;
    } else {
        if (!ends_with_newline) append = "\n";
        append += text;
    }
    // The section is appended in place, so the file keeps its identity (hard links, bind
    // mounts), in one write so that a crash has as short a moment as possible to cut it
    // (see the header for what it can leave). A failed append is cut off again, so the
    // file keeps its old contents.
    const int fd = ::fileno(file.get());
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        VLIBC_SET_ERR(vlibc::kErrStat);
        return -1;
    }
    const off_t old_size = st.st_size;
    if (vlibc::WriteAll(fd, append.data(), append.size()) != 0 || ::fsync(fd) != 0) {
        VLOG_ERR("appending to %s failed: %m", path);
        if (::ftruncate(fd, old_size) != 0 || ::fsync(fd) != 0) VLOG_ERR("cannot restore %s: %m", path);
        VLIBC_SET_ERR(vlibc::kErrWrite);
        return -1;
    }
    // The section is written and synced; the stream's close (by `file`) cannot lose it
    // any more, and reporting failure now would make the caller believe it is not there.
    return 1;
}

namespace vlibc {

int ForEachSection(const char *path, const SectionVisitor &visit,
                   std::unordered_set<std::string> *from_comments) {
    static constexpr const char *kModule = "file_enum_section";
    if (!path || !visit) {
        VLIBC_SET_ERR(vlibc::kErrBadParam);
        return -1;
    }
    UniqueFile in(std::fopen(path, "re"));
    if (!in) {
        VLIBC_SET_ERR(vlibc::kErrOpen);
        return -1;
    }
    SzHashOwner hash;
    // Each section is read into a new hash, as a reader asked for it alone would read it.
    const auto fresh = [&] {
        hash.reset(VLIBCSzHashAlloc(1024));
        if (!hash) VLIBC_SET_ERR(vlibc::kErrOutOfMemory);
        return static_cast<bool>(hash);
    };
    std::unordered_set<std::string> seen;
    std::string name, current;
    std::string key, value;
    bool in_body = false;  // reading the body of the first section named `current`
    int failed = 0;        // the code that failed the body being read, or 0
    int visited = 0;
    int stop = 0;
    // Hands the section just read to the visitor.
    const auto finish = [&] {
        in_body = false;
        ++visited;
        if (failed != 0) {
            VLIBC_SET_ERR(failed);
            stop = visit(current.c_str(), hash.addr(), -1);
        } else {
            stop = visit(current.c_str(), hash.addr(), hash.get()->used);
        }
        return stop == 0;
    };
    LineReader lines(in.get());
    while (lines.Next()) {
        const std::string_view line = lines.view();
        if (line.empty() || line[0] != '[') {
            if (!in_body || failed != 0 || !vlibc::SplitPair(line, "=", &key, &value)) continue;
            if (VLIBCSzHashSetValue(hash.addr(), key.c_str(), value.c_str()) < 0) failed = kErrOutOfMemory;
            if (from_comments) {
                if (vlibc::IsCommentLine(line))
                    from_comments->insert(key);
                else
                    from_comments->erase(key);
            }
            continue;
        }
        // Any line that starts with '[' ends a body.
        if (in_body && !finish()) return stop;
        const int listed = ListedName(line, &name);
        if (listed < 0) {
            VLIBC_SET_ERR(vlibc::kErrBufferTooSmall);
            return -1;
        }
        if (listed == 0) continue;
        if (!fresh()) return -1;
        if (from_comments) from_comments->clear();
        if (!seen.insert(name).second) {
            // Readers asked for a name read its first section only: read that one again.
            ++visited;
            const int got = ReadSection("file_get_section", path, name.c_str(), hash.addr(), from_comments);
            if ((stop = visit(name.c_str(), hash.addr(), got)) != 0) return stop;
            continue;
        }
        current = name;
        failed = 0;
        in_body = true;
    }
    if (lines.error()) {
        VLIBC_SET_ERR(vlibc::kErrRead);
        return -1;
    }
    if (in_body && !finish()) return stop;
    return visited;
}

int SetSections(const char *path, const std::unordered_map<std::string, const VLIBSzHash *> &sections,
                const char *format) {
    static constexpr const char *kModule = "file_set_section";
    if (!path) {
        VLIBC_SET_ERR(vlibc::kErrBadParam);
        return -1;
    }
    for (const auto &[name, hash] : sections) {
        if (!hash) {
            VLIBC_SET_ERR(vlibc::kErrBadParam);
            return -1;
        }
        if (int code = CheckSectionWrite(name.c_str(), hash, format); code != 0) {
            VLIBC_SET_ERR(code);
            return -1;
        }
    }
    if (sections.empty()) return 0;
    std::unordered_set<std::string> found;
    bool in_body = false;
    std::string header;
    vlibc::LineRule rule;
    rule.line = [&](std::string_view line, FILE *out) {
        if (!line.empty() && line[0] == '[') {
            in_body = false;
            std::string name;
            if (ListedName(line, &name) != 1) return LineAction::kKeep;
            const auto at = sections.find(name);
            if (at == sections.end()) return LineAction::kKeep;
            in_body = true;
            found.insert(name);
            return VLIBCSzHash2File(out, name.c_str(), at->second, format) == 0 ? LineAction::kReplaced
                                                                                : LineAction::kWriteFailed;
        }
        if (!in_body) return LineAction::kKeep;
        return vlibc::IsCommentLine(line) ? LineAction::kKeep
                                          : LineAction::kDrop;  // comments follow the new entries
    };
    rule.at_end = [&](FILE *, bool) { return found.empty() ? vlibc::kErrNotFound : 0; };
    rule.read_error = vlibc::kErrRead;
    if (int code = vlibc::RewriteLines(path, rule); code != 0) {
        VLIBC_SET_ERR(code);
        return code == vlibc::kErrNotFound ? 0 : -1;
    }
    return static_cast<int>(found.size());
}

}  // namespace vlibc
