// Shared folders and their recycle bins.
//
// The share database is a sectioned file, one section per shared folder:
//   [public]
//   path=/volume1/public
//   recyclebin=no
// "recyclebin" is "yes" when deleted files of the share go to its recycle bin (a missing
// key means "no"). The users' home folders form the share "home", which has no section:
// its recycle bin is the setting "enable_homeshare_recyclebin" of /etc/vexainfo.conf.
#pragma once

#include "corelib/sz_list.h"

inline constexpr const char *kShareDbPath = "/usr/vexa/etc/share.conf";
inline constexpr const char *kShareHome = "home";
inline constexpr const char *kShareRecycleBinKey = "recyclebin";

// Pushes the name of every share of the database onto *list (which may move). Returns the
// list's count; a missing database has no shares. -1 when it cannot be read.
int VEXAShareEnum(VLIBSzList **list);

// Switches the recycle bin of `share` on or off; the database is written only when the
// setting changes. 0, or -1 (0x0D00 absent name, 0x2200 no such share, lock or file codes).
int VEXAShareRecycleStatusSet(const char *share, int on);

// The upgrade of the old global recycle-bin switch: when "cifs_recycle_bin_enabled" is
// "yes" in /etc/vexainfo.conf, every share and "home" get their recycle bin switched on;
// then the old key is removed. 0, or -1 at the first failure (the key then stays, so the
// upgrade can be repeated).
int VEXAShareRecycleBinUpgrade();
