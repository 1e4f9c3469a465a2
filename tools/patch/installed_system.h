// The installed system a patch is built against: the files of an appliance's running VOS
// that the updater's analysis reads (model, version, RAID support), as text, and the boot
// images of that release on its boot and factory partitions.
//
// The defaults describe the system the default patch (PatchSpec) updates: model
// kDefaultUnique, VOS 4.1 build 2900, phase 1. Tests and the developer kit lay these files
// down in a virtual appliance:
//
//   vexa_patch::Installed installed;
//   installed.build = "2800";
//   for (const vexa_patch::InstalledFile &f : vexa_patch::InstalledFiles(installed, true))
//       ...  // write f.text at f.path
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "tools/patch/patch_builder.h"

namespace vexa_patch {

// Where the installed system keeps its files.
inline constexpr const char *kDefaultsVexainfoPath = "/etc.defaults/vexainfo.conf";
inline constexpr const char *kVexainfoPath = "/etc/vexainfo.conf";
inline constexpr const char *kDefaultsVersionPath = "/etc.defaults/VERSION";

// An installed VOS: its model and version. has_unique = false leaves the model key out.
struct Installed {
    std::string unique = kDefaultUnique;
    std::string major = "4";
    std::string minor = "1";
    std::string phase = "1";
    std::string build = "2900";
    bool has_unique = true;
    // What the BIOS step reads of the appliance. The board's identity comes from the kernel
    // files vexa_hw_revision and vexa_hw_version (nullopt: the file is missing): a first
    // revision board of a model without a BIOS rule of its own.
    std::optional<std::string> hw_revision = "";
    std::optional<std::string> hw_version = "VX4200-j\n";
    bool support_uart2 = false;                  // board commands over /dev/ttyS1
    std::optional<std::string> enable_rc_power;  // the user's RC-power setting; nullopt: none
    // Whether the system carries its system settings (SystemSettingsFiles): time zone, NTP,
    // SNMP, notification passwords, dynamic DNS, service descriptions; and its scheduled
    // jobs (ScheduleFiles): crontab, backup jobs, disk self-tests. Off: none of them (the
    // network and file-sharing state of ServiceFiles stays).
    bool settings = true;
};

// The VERSION file: majorversion, minorversion, buildphase and buildnumber, quoted.
std::string VersionText(const Installed &installed);

// The vexainfo.conf file: supportraid ("yes" or "no"), then unique when the system has one.
std::string VexainfoText(const Installed &installed, bool raid);

// One file of the installed system: absolute path inside the appliance, its content and
// its permission bits.
struct InstalledFile {
    std::string path;
    std::string text;
    unsigned mode = 0644;
};

// The keys of the live settings (/etc/vexainfo.conf) that go with SystemSettingsFiles(), as
// a system of that build holds them: time zone "Asia/Taipei", the NTP switch under the name
// its build used ("run_ntpdate" up to 2520, "run_ntpd" up to 2615, then "run_ntp_client"
// and "run_ntp_server"), the SNMP daemon on, the disk deep-sleep keys (which the defaults of
// this model lack), dynamic DNS through account "Vexatech", and the notification password
// kNotificationPassword in the form its build stored it (plain "eventpass" up to 2178, the
// older encoded layout up to 2205, then the current one).
std::string SystemSettingsText(const Installed &installed);

// The plain passwords behind the installed notification settings.
inline constexpr const char *kNotificationPassword = "notify-Pa55";
inline constexpr const char *kSmsPassword = "sms-Gate7";

// Every file of the installed system at / : both vexainfo.conf files (the factory copy with
// "supportuart2", the user's with "enableRCPower", when the system has them; both with the
// settings of the network and file-sharing services, the user's also with
// SystemSettingsText), the VERSION file, ServiceFiles(), SystemSettingsFiles() and
// ScheduleFiles(). Without `settings`, neither SystemSettingsText, SystemSettingsFiles nor
// ScheduleFiles.
std::vector<InstalledFile> InstalledFiles(const Installed &installed, bool raid);

// The network, file-sharing and name-service state of the installed system, as a release
// of the installed build leaves it: a model with PCI wireless whose wireless LAN bridge
// lbr0 serves 10.0.5.0/24 with its own DHCP server and no guest network yet; an LDAP-bound
// file server in a workgroup whose file-sharing configuration still limits the protocol
// ("max protocol"); three shares; a name-service switch that lists winbind but not ldap.
// Builds up to 2534 still have the global recycle-bin switch, up to 2615 the domain DNS
// server setting, up to 2198 system accounts in the file-sharing password file.
std::vector<InstalledFile> ServiceFiles(const Installed &installed);
// The keys of the factory settings (/etc.defaults/vexainfo.conf) and of the live settings
// (/etc/vexainfo.conf) that go with ServiceFiles().
std::string ServiceDefaultsText();
std::string ServiceSettingsText(const Installed &installed);

// The system settings files of a system of `installed.build`, as the configuration
// migrations find them: zone files with their list, /etc/TZ, /etc/localtime and the clock
// file; an NTP configuration of the old style with its pool file (its crontab job with
// ScheduleFiles); the SNMP daemon's configuration; the SMS gateway's settings (password in its
// build's layout); two dynamic-DNS accounts and the current address; service descriptions
// for the firewall (none for TFTP); web sites with an alternate-port site; the mail
// server's configuration; the obsolete manutil.conf and php.ini; and, on builds old enough,
// the intermediate certificate in its old place and a package start script in the local rc
// folder.
std::vector<InstalledFile> SystemSettingsFiles(const Installed &installed);

// The scheduled jobs of the installed system, as a release of the installed build leaves
// them: the system crontab (an ntpdate job, a weekly log rotation, the hourly run-parts and
// two obsolete jobs: a database vacuum and a removal of /var/log/*.html), backup jobs of
// every kind (a local job "nightly", a network job "offsite" every two hours, an S3 job
// "cloud" run by hand, a LUN job "vm_lun" to a network target) and the record of an
// attached expansion unit. Builds up to 2173 list a job's folders as shares
// ("bkp_shares"); up to 3134 keep disk self-tests in "/usr/vexa/etc/smarttasks.info" run
// by crontab jobs; up to 3174 power off by crontab jobs of "/sbin/poweroff"; up to 3187
// run backup jobs from crontab lines.
std::vector<InstalledFile> ScheduleFiles(const Installed &installed);

// The files of an installed system as the system partition holds them (the two under
// /etc.defaults).
std::vector<InstalledFile> SystemPartitionFiles(const Installed &installed, bool raid);

// The installed release's boot images as its boot partition (/dev/vexaboot2) holds them,
// at the partition's top: "/zImage", "/rd.gz", "/vender", "/grub_cksum.vexa" (bytes that
// differ from every patch's and from other builds') and their list "/checksum.vexa" with
// its trailer, which the updater's verification accepts.
std::vector<InstalledFile> BootPartitionFiles(const Installed &installed);

// The factory partition (/dev/vexaboot1) of the installed release: the EFI boot loader
// "/EFI/boot/VexaBootLoader.efi" and the EFI shell's "/startup.nsh".
std::vector<InstalledFile> FactoryPartitionFiles(const Installed &installed);

// A compiled zone file (TZif, version 1) of a zone without transitions: one local time
// type `abbreviation` at `utc_offset` seconds east of UTC. The C library reads it like any
// zone file: ("CST", 8 * 3600) is what "Asia/Taipei" is today.
std::string CompiledZone(const std::string &abbreviation, int utc_offset);

// Whether `text` is one or more decimal digits, as every version field is.
bool AllDigits(const std::string &text);

// Parses "MAJOR.MINOR" (digits only) into installed->major and ->minor; false leaves it as is.
bool ParseMajorMinor(const std::string &text, Installed *installed);

}  // namespace vexa_patch
