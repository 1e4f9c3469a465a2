// What every subcommand of vexa-update shares: the exit statuses, the option parser
// (--json and --help on every subcommand), the usage and failure messages, and the JSON
// writer.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace vexa_update {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;  // the thing asked about is not as it should be, or cannot be read
inline constexpr int kExitUsage = 2;    // usage error; the subcommand's usage goes to stderr

// One subcommand's text: its usage lines and a paragraph printed by --help below them.
struct CommandHelp {
    const char *name;   // "status"
    const char *usage;  // "usage: vexa-update status [--follow] [--json]\n"
    const char *about;  // what it shows, its output and exit status
};

// A parsed subcommand line.
struct CommandLine {
    bool json = false;
    bool help = false;
    std::vector<std::string> flags;     // the extra long flags given ("follow"), in order
    std::vector<std::string> operands;  // the words that are no options
};

// Parses argv (argv[0] is the subcommand's name) for --json, --help (-h) and the long
// flags named in `extra` (without "--"; none takes a value). Returns kExitOk, or prints
// the problem and the usage of `help` to stderr and returns kExitUsage.
//   {"status", "--follow", "--json"} with extra {"follow"} -> json, flags {"follow"}
[[nodiscard]] int ParseCommandLine(int argc, char **argv, const CommandHelp &help,
                                   const std::vector<std::string> &extra, CommandLine *out);

bool HasFlag(const CommandLine &line, const std::string &flag);

// Prints the usage and the paragraph of `help` to stdout (for --help); returns kExitOk.
int PrintHelp(const CommandHelp &help);
// Prints "vexa-update: <why>" and the usage of `help` to stderr; returns kExitUsage.
int UsageError(const CommandHelp &help, const std::string &why);
// Prints "vexa-update: <why>" to stderr; returns kExitFailure.
int Fail(const std::string &why);

// Writes `value` to stdout as one JSON document and a line feed; with `pretty` indented
// by two spaces, else on one line (the form --follow prints, one document per line).
void PrintJson(const nlohmann::json &value, bool pretty = true);

}  // namespace vexa_update
