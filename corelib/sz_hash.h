// The string hash: an open-addressing map from strings to strings kept, with all its
// strings, in one heap block. Operations that can grow it take the address of the
// caller's hash pointer and replace it; always use the pointer as updated.
#pragma once

#include <cstdint>
#include <cstdio>

#include "corelib/sz_list.h"

struct VLIBSzHashSlot {
    char *key;  // null: empty (value null too) or deleted (value still set)
    char *value;
};

// [header][slots[slot_count]][string area: capacity bytes][lookup aids, private to
// sz_hash.cpp: a key index and a map of live slots]. Callers may read slots and change
// value bytes in place, but never a slot's key.
struct VLIBSzHash {
    int32_t capacity;    // size of the string area in bytes
    int32_t free_bytes;  // bytes of the string area not yet handed out
    int32_t slot_count;
    int32_t used;     // live entries
    char *next_free;  // where the next string is copied
    VLIBSzHashSlot slots[];
};

VLIBSzHash *VLIBCSzHashAlloc(int size);
void VLIBCSzHashFree(VLIBSzHash *hash);
int VLIBCSzHashSetValue(VLIBSzHash **hash, const char *key, const char *value);
const char *VLIBCSzHashGetValue(const VLIBSzHash *hash, const char *key);
const char *VLIBCSzHashRemoveKey(VLIBSzHash *hash, const char *key);
void VLIBCSzHashClear(VLIBSzHash *hash);
int VLIBCSzHashEnumKey(const VLIBSzHash *hash, VLIBSzList **list);
// Writes "[section]\n" (when given), then every live entry in slot order through the
// line format (default "%s=%s\n"). 0, or -1 (0x0D00 bad format, 0x0B00 write error).
int VLIBCSzHash2File(FILE *out, const char *section, const VLIBSzHash *hash, const char *format);
// 1 when the format has "%s", then '=', then "%s", then a newline, and its only
// directives are those two "%s" and "%%" (no flags, width or precision, which the flat
// files' line writer does not implement): "%s=\"%s\"\n" is valid; "%s=%s %s\n",
// "%-8s=%s\n" and "%s=%%s\n%.1s" are not. Null is valid. Otherwise 0 with 0x4000.
int VLIBCFileCheckFormat(const char *format);
