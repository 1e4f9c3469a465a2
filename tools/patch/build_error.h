// How the patch builder's parts report a failure: a message in *error (when the caller
// wants one) and false.
#pragma once

#include <cerrno>
#include <cstring>
#include <string>

namespace vexa_patch {

inline bool Fail(std::string *error, const std::string &what) {
    if (error) *error = what;
    return false;
}

// "cannot open /x/y: No such file or directory" for what = "cannot open", path = "/x/y".
inline std::string Errno(const std::string &what, const std::string &path) {
    return what + " " + path + ": " + std::strerror(errno);
}

}  // namespace vexa_patch
