// String lists stored as packed images, and into a key/value database.
#pragma once

#include "corelib/sz_list.h"

// Packed image: a newly allocated copy of `size` bytes (free() it); see the layout above.
// Pack needs size == list->total_size. Unpack refuses (0x4000) an image that does not
// describe a list as the operations above keep it: a header or an item offset outside the
// image, free bytes other than the gap below the string top, or item strings that overlap
// one another (a repeated offset included). 0x0200 when out of memory.
void *VLIBCListDBPack(const VLIBSzList *list, int size);
VLIBSzList *VLIBCListDBUnpack(const void *image, int size);

// The key/value database a list image is stored into: one put operation. The key and
// value are byte buffers with their lengths; Put returns 0 on success.
class VLIBCKeyValueDB {
public:
    virtual ~VLIBCKeyValueDB() = default;
    virtual int Put(const void *key, int key_len, const void *value, int value_len) = 0;
};

int VLIBCListDBStore(VLIBCKeyValueDB *db, const char *key, const VLIBSzList *list, int prefix);
int VLIBCListDBSet(VLIBCKeyValueDB *db, const char *key, const VLIBSzList *list);
