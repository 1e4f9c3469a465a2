// Owners of a string hash or string list for C++ callers. The containers' growing
// operations take the address of the caller's pointer and may replace the block; addr()
// hands out the owned pointer's address, so the owner always frees the current block.
//   vlibc::SzHashOwner global(1024);
//   if (!global || VLIBCFileGetSection(path, "global", global.addr()) < 0) ...
//   const char *v = VLIBCSzHashGetValue(global.get(), "security");
// Like UniqueFd (fd.h) they are move-only: reset() frees the held block and takes another
// (or none), release() hands the block to a caller that frees it itself.
//   vlibc::SzListOwner list(vlibc::kAdopt, SomethingReturningAList());
#pragma once

#include <utility>

#include "corelib/sz_hash.h"
#include "corelib/sz_list.h"

namespace vlibc {

// Tag of the constructor that takes a block allocated elsewhere.
struct AdoptTag {};
inline constexpr AdoptTag kAdopt{};

template <typename T, T *(*Alloc)(int), void (*Free)(T *)>
class SzOwner {
public:
    SzOwner() = default;
    explicit SzOwner(int size) : p_(Alloc(size)) {}
    SzOwner(AdoptTag, T *p) : p_(p) {}
    SzOwner(const SzOwner &) = delete;
    SzOwner &operator=(const SzOwner &) = delete;
    SzOwner(SzOwner &&o) noexcept : p_(o.release()) {}
    SzOwner &operator=(SzOwner &&o) noexcept {
        if (this != &o) reset(o.release());
        return *this;
    }
    ~SzOwner() { reset(); }

    explicit operator bool() const { return p_ != nullptr; }
    T *get() const { return p_; }
    T **addr() { return &p_; }
    T *release() { return std::exchange(p_, nullptr); }
    void reset(T *p = nullptr) {
        if (p_ && p_ != p) Free(p_);
        p_ = p;
    }

private:
    T *p_ = nullptr;
};

using SzHashOwner = SzOwner<VLIBSzHash, VLIBCSzHashAlloc, VLIBCSzHashFree>;
using SzListOwner = SzOwner<VLIBSzList, VLIBCSzListAlloc, VLIBCSzListFree>;

}  // namespace vlibc
