// The paths the kill writer and syscall-kill agree on, inside the virtual appliance.
#pragma once

namespace killtest {

// Looked up by the kill writer right before the write (it never exists): the system calls
// after this lookup in a trace are those of the write.
inline constexpr const char *kBeginMark = "/killtest.begin";

// Where syscall-kill installs the kill writer inside the appliance, and keeps its traces.
inline constexpr const char *kWriterPath = "/usr/libexec/killtest/kill-writer";
inline constexpr const char *kTracePath = "/var/killtest/trace";

// The configuration files of the core-library and platform targets.
inline constexpr const char *kFlatPath = "/etc/killtest/flat.conf";
inline constexpr const char *kSectionPath = "/etc/killtest/shares.conf";
inline constexpr const char *kLinePath = "/etc/killtest/ntp.conf";
inline constexpr const char *kReplacePath = "/etc/killtest/replace.conf";
inline constexpr const char *kReplaceOldText = "mode=old\nzone=Europe/Berlin\n";
inline constexpr const char *kReplaceNewText = "mode=new\nzone=Europe/Paris\nextra=1\n";

}  // namespace killtest
