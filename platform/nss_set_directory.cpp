// The order of the directory services (LDAP, Windows domain) in the name-service switch.
#include "platform/nss.h"

namespace {

// For every database: take `last` out, set `first` as asked and, when on, put `last`
// back behind it.
int Order(const char *first, const char *last, int on) {
    for (const char *db : kNssDatabases)
        if (VEXALdapNssSet(db, last, 0) != 0) return -1;
    for (const char *db : kNssDatabases)
        if (VEXALdapNssSet(db, first, on) != 0) return -1;
    if (on)
        for (const char *db : kNssDatabases)
            if (VEXALdapNssSet(db, last, 1) != 0) return -1;
    return 0;
}

}  // namespace

int VEXANssSetLdap(int on) { return Order("ldap", "winbind", on); }

int VEXANssSetWinbind(int on) { return Order("winbind", "ldap", on); }
