// The packed string-list image, which comes from a database: any bytes are refused or
// make a list that packs back to the same bytes, keeps working under the list operations,
// and still packs into an image that unpacks.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "corelib/sz_list.h"
#include "corelib/sz_list_db.h"
#include "fuzz/fuzz_support.h"

namespace {

// The list's strings, holes and empty strings left out (compacting drops holes, and both
// read as ""), sorted so that order does not count.
std::vector<std::string> Strings(const VLIBSzList *list) {
    std::vector<std::string> out;
    for (int i = 0; i < list->count; ++i) {
        const char *s = VLIBCSzListGet(list, i);
        FUZZ_CHECK(s != nullptr);
        if (*s) out.emplace_back(s);
    }
    std::sort(out.begin(), out.end());
    return out;
}

// Packs and unpacks `list`; the unpacked list holds the same strings.
void PacksBack(const VLIBSzList *list) {
    void *image = VLIBCListDBPack(list, list->total_size);
    FUZZ_CHECK(image != nullptr);
    VLIBSzList *back = VLIBCListDBUnpack(image, list->total_size);
    FUZZ_CHECK(back != nullptr);
    FUZZ_CHECK(Strings(back) == Strings(list));
    VLIBCSzListFree(back);
    std::free(image);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > 1 << 16) return 0;
    VLIBSzList *list = VLIBCListDBUnpack(data, static_cast<int>(size));
    if (list == nullptr) return 0;

    // The same bytes again.
    void *image = VLIBCListDBPack(list, list->total_size);
    FUZZ_CHECK(image != nullptr);
    FUZZ_CHECK(std::memcmp(image, data, size) == 0);
    std::free(image);

    std::vector<std::string> strings = Strings(list);
    for (int i = 0; i < list->count; ++i) {
        (void)VLIBCSzListFind(list, VLIBCSzListGet(list, i));
        (void)VLIBCSzListCaseFind(list, VLIBCSzListGet(list, i));
    }

    // Growing: the new string is where the insert says, the old ones stay.
    const int at = VLIBCSzListPush(&list, "fuzz");
    FUZZ_CHECK(at >= 0);
    FUZZ_CHECK(std::strcmp(VLIBCSzListGet(list, at), "fuzz") == 0);
    strings.push_back("fuzz");
    std::sort(strings.begin(), strings.end());
    FUZZ_CHECK(Strings(list) == strings);
    PacksBack(list);

    VLIBSzList *grown = VLIBCSzListExpand(list);
    if (grown != nullptr) list = grown;
    FUZZ_CHECK(Strings(list) == strings);
    VLIBCSzListCompact(list);
    FUZZ_CHECK(Strings(list) == strings);

    // Removing the first item and sorting.
    if (list->count > 0) {
        const char *first = VLIBCSzListGet(list, 0);
        const std::string gone = first;
        (void)VLIBCSzListRemove(list, 0);
        if (!gone.empty()) strings.erase(std::find(strings.begin(), strings.end(), gone));
        FUZZ_CHECK(Strings(list) == strings);
    }
    VLIBCSzListSort(list, kSzListUnsorted);
    VLIBCSzListSort(list, kSzListSorted);
    FUZZ_CHECK(Strings(list) == strings);
    PacksBack(list);
    VLIBCSzListFree(list);
    return 0;
}
