// System file and service migrations: obsolete files, the web server's intermediate
// certificate and alternate-port sites, the mail server's old configuration, the SNMP
// daemon's local community line, package start scripts, the disk deep-sleep keys and the
// TFTP firewall service description.
#include "updater/migration/system_file_migration.h"

#include <glob.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "corelib/err.h"
#include "corelib/file_kv.h"
#include "corelib/file_ops.h"
#include "corelib/file_rewrite.h"
#include "corelib/info_kv.h"
#include "corelib/log.h"
#include "corelib/proc_exec.h"
#include "corelib/shell_quote.h"
#include "platform/service_conf.h"
#include "platform/snmp_community.h"
#include "updater/execute.h"

namespace {

constexpr const char *kModule = "updater_lib";

constexpr const char *kSnmpdConf = "/usr/vexa/etc/snmpd.conf";
constexpr const char *kOldInterCert = "/usr/vexa/apache/conf/server-ca.crt";
constexpr const char *kInterCertDir = "/usr/vexa/etc/ssl/ssl.intercrt";
constexpr const char *kMailOldConfFolder = "/usr/vexa/etc/packages/MailServer/OldConf";
constexpr const char *kMailOldConfDir = "/usr/vexa/etc/packages/MailServer/OldConf/";  // the copies' target
constexpr const char *kRcDir = "/usr/local/etc/rc.d";
constexpr const char *kPackagesDir = "/var/packages";
constexpr const char *kSitesAvailable = "/usr/vexa/etc/sites-available";
constexpr const char *kSitesEnabled = "/usr/vexa/etc/sites-enabled";
constexpr const char *kServicesDir = "/usr/vexa/etc/services.d/";

int UnlinkObsolete(const char *path, const char *failure_format, const char *action) {
    int result = 0;
    if (::unlink(path) != 0 && errno != ENOENT) {
        syslog(LOG_ERR, failure_format, kModule, __LINE__, path);
        result = -1;
    }
    VLOG_ERR("%s, err: %d", action, result);
    return result;
}

// Replaces the SNMP daemon's configuration by `prefix` (the old contents, or nothing) and
// the community line, through one complete rewrite: a failure leaves the old file whole.
int WriteSnmpdConf(bool append) {
    char community[256];
    if (VEXASnmpLocalCommunityGet(community, sizeof community) != 0) return -1;
    const std::string line = std::string("rocommunity ") + community + " localhost\n";

    vlibc::UniqueFile in;
    vlibc::FileRewrite rw;
    const vlibc::NewFileOwner create = [] { return vlibc::FileOwner::New(vlibc::CreationMode()); };
    int code = vlibc::StartRewrite(kSnmpdConf, &in, &rw, create);
    // A failed write is left to the commit, which sees the stream's error.
    if (code == 0 && append && in && vlibc::CopyStream(in.get(), rw.out()) == vlibc::kErrRead)
        code = vlibc::kErrRead;
    if (code == 0) {
        // The appended line follows one extra line feed, whatever the file ended with.
        if (append) (void)std::fputc('\n', rw.out());  // a failed write fails the commit
        (void)std::fputs(line.c_str(), rw.out());
        code = rw.Commit();
    }
    if (code != 0) {
        VLOG_ERR("fail to open [%s]! errno=%d/%m", kSnmpdConf, errno);
        return -1;
    }
    return 0;
}

}  // namespace

int UpdateUnlinkManUtil() {
    return UnlinkObsolete("/usr/vexa/etc/manutil.conf", "%s:%d Failed to update [%s], errno=%m",
                          "UpdateUnlinkManUtil");
}

int UpdateUnlinkOldPHPConf() {
    return UnlinkObsolete("/usr/vexa/etc/php.ini", "%s:%d Failed to remove %s, errno=(%m)",
                          "UpdateUnlinkOldPHPConf");
}

int UpdateSataDeepSleep() {
    char value[8];
    const int found =
        VLIBCFileGetKeyValue(kInfoDefaultsConfPath, "sata_deep_sleep_en", value, sizeof value, 0);
    // Only a model whose defaults lack the key loses the live keys; a defaults file that
    // cannot be read changes nothing.
    if (found != 0) return 0;
    if (VLIBCFileRemoveKey(kInfoConfPath, "sata_deep_sleep_en") < 0)
        VLOG_ERR("Failed to VLIBCFiIleRemoveKey: %s", "sata_deep_sleep_en");
    if (VLIBCFileRemoveKey(kInfoConfPath, "satadeepsleeptimer") < 0)
        VLOG_ERR("Failed to VLIBCFileRemoveKey: %s", "satadeepsleeptimer");
    return 0;
}

int UpdateSslInterCert() {
    if (VLIBCFileIsRegular(kOldInterCert) != 1) return 0;
    // The constant paths are written as they stand (plain names the shell reads literally).
    const std::string mkdir = std::string("/bin/mkdir -p ") + ShellWord(kInterCertDir);
    if (UPDTExecuteStatus(mkdir.c_str()) != 0) {
        VLOG_ERR("%s failed.(errno:%d/%m)", mkdir.c_str(), errno);
        return -1;
    }
    const std::string cp = std::string("/bin/cp ") + ShellWord(kOldInterCert) + " " +
                           ShellQuote(std::string(kInterCertDir) + "/server-ca.crt");
    if (UPDTExecuteStatus(cp.c_str()) != 0) {
        VLOG_ERR("%s failed.(errno:%d/%m)", cp.c_str(), errno);
        return -1;
    }
    // The copy is in place; an old file that stays behind does no harm.
    (void)UPDTExecuteStatus((std::string("/bin/rm ") + ShellWord(kOldInterCert)).c_str());
    return 0;
}

int BackupMailServerConf() {
    const std::string mkdir =
        std::string("/bin/mkdir -p ") + ShellWord(kMailOldConfFolder) + " > /dev/null 2>&1";
    if (UPDTExecuteStatus(mkdir.c_str()) != 0) VLOG_ERR("backup aliases failed.");
    static constexpr struct {
        const char *path;
        const char *name;
    } kFiles[] = {
        {"/usr/vexa/postgrove/etc/aliases", "aliases"},
        {"/usr/vexa/postgrove/etc/main.cf", "main.cf"},
        {"/usr/vexa/postgrove/etc/master.cf", "master.cf"},
        {"/usr/vexa/postgrove/etc/dovecot.conf", "dovecot.conf"},
    };
    for (const auto &f : kFiles) {
        // A missing file makes cp exit non-zero, which is not a failure of the backup.
        if (VLIBCProcExec("/bin/cp", f.path, kMailOldConfDir) < 0) VLOG_ERR("backup %s failed.", f.name);
    }
    return 0;
}

int UpdateSnmpdConf() {
    return WriteSnmpdConf(VLIBCFileCheckKeyValue(kInfoConfPath, "runsnmpd", "yes", 0) == 1);
}

int RemovePackageRcScripts() {
    char pattern[512];
    std::snprintf(pattern, sizeof pattern, "%s/*.sh", kRcDir);
    glob_t found{};
    const int rc = ::glob(pattern, GLOB_ERR, nullptr, &found);
    if (rc != 0 || found.gl_pathc == 0) {
        ::globfree(&found);
        return -1;
    }
    for (size_t i = 0; i < found.gl_pathc; ++i) {
        const char *script = found.gl_pathv[i];
        const char *slash = std::strrchr(script, '/');
        char package[4096];
        std::snprintf(package, sizeof package, "%s/%s", kPackagesDir, slash ? slash + 1 : script);
        const size_t len = std::strlen(package);
        if (len > 3) package[len - 3] = '\0';  // drop ".sh"
        // A script that cannot be deleted only starts a package that is still installed.
        if (::access(package, F_OK) == 0) (void)::unlink(script);
    }
    ::globfree(&found);
    return 0;
}

int UpdateApacheAltPortConf() {
    if (::access(kSitesAvailable, F_OK) != 0 && ::access(kSitesEnabled, F_OK) != 0) return 0;
    const char *const argv[] = {
        "/bin/busybox", "find",        kSitesAvailable,
        kSitesEnabled,  "-type",       "f",
        "-name",        "*.alt_port*", "-exec",
        "sed",          "-i",          "s/RewriteEngine on/RewriteEngine on\\nRewriteOptions Inherit/g",
        "{}",           ";",           nullptr};
    if (VLIBCProcExecv("/bin/busybox", const_cast<char *const *>(argv), 1) != 0)
        VLOG_ERR("Fail to UpdateApacheAltPortConf");
    return 0;
}

int UpdateTftpFirewallService() {
    struct stat st {};
    if (::stat(kServicesDir, &st) != 0 && ::mkdir(kServicesDir, 0777) != 0)
        VLOG_ERR("failed to mkdir %s", kServicesDir);

    VEXA_SERVICE_CONF_PORT *port = VEXAServiceConfPortAlloc(1, 0, kServiceProtoUdp, 69, 0);
    if (port == nullptr) return -1;
    VEXA_SERVICE_CONF_SECTION *section = VEXAServiceConfSectionAlloc();
    if (section == nullptr) {
        VEXAServiceConfPortFree(port);
        return -1;
    }
    std::snprintf(section->name, sizeof section->name, "%s", "TFTP");
    std::snprintf(section->title, sizeof section->title, "%s", "TFTP");
    std::snprintf(section->title_category, sizeof section->title_category, "%s", "firewall");
    std::snprintf(section->title_key, sizeof section->title_key, "%s", "firewall_service_opt_tftp");
    std::snprintf(section->desc, sizeof section->desc, "%s", "TFTP");
    std::snprintf(section->desc_category, sizeof section->desc_category, "%s", "firewall");
    std::snprintf(section->desc_key, sizeof section->desc_key, "%s", "firewall_service_desc_tftp");
    section->port_forward = 1;
    section->dst_ports = port;  // owned by the section from here

    VEXA_SERVICE_CONF_FILE file{};
    file.operation = 1;
    file.service = 1;
    file.write_mode = 1;
    file.targets = kServiceTargetFile;
    std::snprintf(file.file_name, sizeof file.file_name, "%s", "vexa_tftpsys.sc");
    std::snprintf(file.section_name, sizeof file.section_name, "%s", "TFTP");
    file.folder = kServiceFolderSystem;

    int result = 0;
    if (VEXAServiceConfSectionSet(&file, section) != 0) {
        VLOG_ERR("set section fail! (%s, %s)\n", file.file_name, std::strerror(errno));
        result = -1;
    }
    VEXAServiceConfSectionFree(section);
    return result;
}
