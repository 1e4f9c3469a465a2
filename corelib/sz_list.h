// The string list: an indexed array of NUL-terminated strings kept, with all its
// strings, in one heap block. Operations that can grow the list take the address of
// the caller's list pointer and replace it; always use the pointer as updated.
#pragma once

#include <cstdint>

// Block layout. Every "pointer" of the list is kept as a 32-bit byte offset from the
// start of the block, so that the header is six 32-bit words, each item costs exactly 4
// bytes, and the packed image (little-endian words, offsets) is the block itself.
//   [header 24 bytes][items[count] ->  ... free ...  <- strings][empty-string NUL]
// A stored string costs its length + 1 bytes plus 4 for its item. One exception: a ""
// stored while the block holds no string would end on the empty-string byte and read as
// a hole, so it takes one byte more and ends just below that byte.
struct VLIBSzList {
    int32_t total_size;  // bytes in the whole block
    int32_t count;       // number of items
    int32_t free_bytes;  // between the item array and the lowest string
    int32_t mode;        // 0 unsorted, 1 byte-wise sorted, 0x10 case-insensitive sorted
    int32_t string_top;  // offset of the lowest byte used by strings (total_size when none)
    int32_t empty;       // offset of the block's last byte (a NUL): the "hole" item
    int32_t items[];     // offset of each item's string
};

inline constexpr int kSzListUnsorted = 0;
inline constexpr int kSzListSorted = 0x01;
inline constexpr int kSzListCaseSorted = 0x10;

VLIBSzList *VLIBCSzListAlloc(int size);
void VLIBCSzListFree(VLIBSzList *list);
const char *VLIBCSzListGet(const VLIBSzList *list, int index);
int VLIBCSzListInsert(VLIBSzList **list, int index, const char *str);
int VLIBCSzListPush(VLIBSzList **list, const char *str);
int VLIBCSzListFind(const VLIBSzList *list, const char *str);
int VLIBCSzListCaseFind(const VLIBSzList *list, const char *str);
const char *VLIBCSzListRemove(VLIBSzList *list, int index);
const char *VLIBCSzListShift(VLIBSzList *list);
void VLIBCSzListClear(VLIBSzList *list);
void VLIBCSzListSort(VLIBSzList *list, int mode);
VLIBSzList *VLIBCSzListOr(VLIBSzList **target, const VLIBSzList *other, int flags);
void VLIBCSzListCompact(VLIBSzList *list);
VLIBSzList *VLIBCSzListExpand(VLIBSzList *list);
