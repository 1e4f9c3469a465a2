// Owners of a string hash or string list for C++ callers. The containers' growing
// operations take the address of the caller's pointer and may replace the block; addr()
// hands out the owned pointer's address, so the owner always frees the current block.
//   vlibc::SzHashOwner global(1024);
//   if (!global || VLIBCFileGetSection(path, "global", global.addr()) < 0) ...
//   const char *v = VLIBCSzHashGetValue(global.get(), "security");
#pragma once

#include "corelib/sz_hash.h"
#include "corelib/sz_list.h"

namespace vlibc {

template <typename T, T *(*Alloc)(int), void (*Free)(T *)>
class SzOwner {
public:
    explicit SzOwner(int size) : p_(Alloc(size)) {}
    SzOwner(const SzOwner &) = delete;
    SzOwner &operator=(const SzOwner &) = delete;
    ~SzOwner() { Free(p_); }

    explicit operator bool() const { return p_ != nullptr; }
    T *get() const { return p_; }
    T **addr() { return &p_; }

private:
    T *p_;
};

using SzHashOwner = SzOwner<VLIBSzHash, VLIBCSzHashAlloc, VLIBCSzHashFree>;
using SzListOwner = SzOwner<VLIBSzList, VLIBCSzListAlloc, VLIBCSzListFree>;

}  // namespace vlibc
