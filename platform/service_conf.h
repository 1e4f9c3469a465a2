// Service descriptions for the firewall and router port forwarding: one sectioned file
// per service group under "/usr/vexa/etc/services.d" (built-in services) or
// "/usr/local/etc/services.d" (packages), one section per service:
//   [TFTP]
//   port_forward="yes"
//   desc="TFTP"
//   desc_key="firewall:firewall_service_desc_tftp"
//   title="TFTP"
//   title_key="firewall:firewall_service_opt_tftp"
//   dst.ports="69/udp"
// A port text lists single ports and ranges ("69", "21,990:1000") followed by "/" and the
// protocols ("tcp", "udp" or "tcp,udp").
//
// Failures return -1 (or null) and record a code in the last-error record.
#pragma once

inline constexpr int kServiceProtoTcp = 1;
inline constexpr int kServiceProtoUdp = 2;

// Target flags of a service file record.
inline constexpr int kServiceTargetFirewall = 1;
inline constexpr int kServiceTargetPortForward = 2;
inline constexpr int kServiceTargetFile = 4;

// Folder selector bits of a service file record.
inline constexpr int kServiceFolderSystem = 1;   // "/usr/vexa/etc/services.d"
inline constexpr int kServiceFolderPackage = 2;  // "/usr/local/etc/services.d"
inline constexpr const char *kServiceSystemDir = "/usr/vexa/etc/services.d";
inline constexpr const char *kServicePackageDir = "/usr/local/etc/services.d";

// Code recorded when another service already claims a port.
inline constexpr int kErrServicePortConflict = 0x1C00;

// One port or port range; records of one list carry the same protocol mask.
struct VEXA_SERVICE_CONF_PORT {
    int kind;       // below 2; 1 for a service of the system
    int range;      // 0 a single port, 1 a range first..last
    int protocols;  // kServiceProto* bits, at least one
    int first;
    int last;  // read only for a range; not below first
    VEXA_SERVICE_CONF_PORT *next;
};

// One service: one section of a service file.
struct VEXA_SERVICE_CONF_SECTION {
    char name[256];
    char title_category[64];
    char title_key[128];
    char title[128];
    char desc_category[64];
    char desc_key[128];
    char desc[128];
    int port_forward;                   // 1: yes
    VEXA_SERVICE_CONF_PORT *src_ports;  // may be null
    VEXA_SERVICE_CONF_PORT *dst_ports;
    VEXA_SERVICE_CONF_SECTION *next;
};

// Where and how a section is written.
struct VEXA_SERVICE_CONF_FILE {
    int operation;   // 1 write; 2 write and restart the service
    int service;     // 1..31
    int write_mode;  // 1 write the section into the file (replace or append); 1..3
    int targets;     // kServiceTarget* bits, 1..31
    char file_name[256];
    char section_name[256];
    int folder;  // kServiceFolder* bits, 1..3; the system folder wins
};

// A new port record, or null: a kind or range flag of 2 or more, a protocol mask without
// a TCP or UDP bit, or a range ending below its start (0x0D00, "Bad Parameters!"), or no
// memory (0x0200). Free with VEXAServiceConfPortFree.
//   VEXAServiceConfPortAlloc(1, 0, kServiceProtoUdp, 69, 0) -> port 69/udp
VEXA_SERVICE_CONF_PORT *VEXAServiceConfPortAlloc(int kind, int range, int protocols, int first, int last);
// Frees a port list (null is fine).
void VEXAServiceConfPortFree(VEXA_SERVICE_CONF_PORT *list);

// A new, zeroed section record, or null (0x0200). Free with VEXAServiceConfSectionFree,
// which also frees its port lists and the sections linked after it.
VEXA_SERVICE_CONF_SECTION *VEXAServiceConfSectionAlloc();
void VEXAServiceConfSectionFree(VEXA_SERVICE_CONF_SECTION *list);

// The port text and protocol text of a list: ("69", "udp") for 69/udp, ("21,990:1000",
// "tcp") for two TCP records. A range is written with its lower number first. 0, or -1:
// 0x0D00 (no list, buffers absent or too small), 0x4000 records with different protocol
// masks ("Different protocol in port linked list").
int VEXAServiceConfPortText(const VEXA_SERVICE_CONF_PORT *list, char *ports, int ports_size, char *protos,
                            int protos_size);

// Writes `section` as the file record says. With target kServiceTargetFile and write mode
// 1 the section's keys are set (values in double quotes) into the section of that name in
// the service file, which is created with its folder when missing; the section is
// replaced when present and appended otherwise. Refused before anything is written: bad
// parameters (0x0D00) and a destination port that another service claims
// (kErrServicePortConflict, "Port conflict with existing ports!"). A service file created
// here is removed again when a later step fails. 0 or -1.
// Only the file target with operation 1 and write mode 1 is built on this appliance:
// registering with the firewall, router port forwarding, the other write modes and
// restarting a service are refused (0x0D00) with a line naming what is missing.
int VEXAServiceConfSectionSet(const VEXA_SERVICE_CONF_FILE *file, const VEXA_SERVICE_CONF_SECTION *section);

// Whether another service already claims one of `ports` ("69", "21,990:1000") for one of
// `protos` ("udp", "tcp,udp"): the destination ports ("dst.ports") of every section of
// every "*.sc" file in both service folders are compared, except sections named
// `section` (the service itself, being rewritten). The targets do not narrow the check:
// a port claimed by a description is taken for every target.
// 1 conflict, 0 free, -1 on error (0x0D00 a malformed port or protocol text, 0x0900 a
// folder or file that cannot be read). A description whose own port text cannot be read
// claims nothing.
int VEXAServicePortConflictCheck(const char *section, const char *ports, const char *protos, int targets);

// The same over the service files of the given folders (a null-terminated list); missing
// folders hold nothing.
int VEXAServicePortConflictCheckIn(const char *const *folders, const char *section, const char *ports,
                                   const char *protos);
