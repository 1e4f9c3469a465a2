/*
 * Reads files back after a kill and classes each as old, new or partial by comparing presence and
 * whole contents; it also lists unexpected names beside them. Nothing is cached, so each call sees
 * the disk as it is then.
 */
#include "tools/killtest/kill_check.h"

#include <dirent.h>

#include <algorithm>
#include <cstdio>

namespace killtest {

std::string ReadFile(const std::string &path, bool *exists) {
    std::string s;
    FILE *f = std::fopen(path.c_str(), "re");
    *exists = f != nullptr;
    if (!f) return s;
    char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
    std::fclose(f);
    return s;
}

bool WriteFile(const std::string &path, const std::string &content) {
    FILE *f = std::fopen(path.c_str(), "we");
    if (!f) return false;
    const bool ok = std::fwrite(content.data(), 1, content.size(), f) == content.size();
    // fclose comes first so that the file is closed even after a short write; its flush can fail
    // too.
    return std::fclose(f) == 0 && ok;
}

std::vector<std::string> Strays(const std::string &dir, const std::vector<std::string> &keep) {
    std::vector<std::string> found;
    // A directory that cannot be opened gives an empty list, just like one without strays.
    if (DIR *d = ::opendir(dir.c_str())) {
        while (const dirent *e = ::readdir(d)) {
            const std::string name = e->d_name;
            if (name == "." || name == "..") continue;
            if (std::find(keep.begin(), keep.end(), name) == keep.end()) found.push_back(name);
        }
        ::closedir(d);
    }
    std::sort(found.begin(), found.end());
    return found;
}

FileVersion ReadVersion(const std::string &path) {
    FileVersion v;
    v.text = ReadFile(path, &v.exists);
    return v;
}

Left Judge(const FileVersion &now, const FileVersion &old_version, const FileVersion &new_version) {
    // Old is tested first, so equal versions give kOld. If old was absent, an existing empty file
    // differs in `exists` and is kPartial unless new is empty too.
    if (now == old_version) return Left::kOld;
    if (now == new_version) return Left::kNew;
    return Left::kPartial;
}

const char *LeftName(Left left) {
    switch (left) {
        case Left::kOld:
            return "old";
        case Left::kNew:
            return "new";
        case Left::kPartial:
            return "PARTIAL";
    }
    return "?";
}

}  // namespace killtest
