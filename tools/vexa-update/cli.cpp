/*
 * Turns a subcommand's words into a parsed command line and prints the texts the subcommands
 * share. Parsing stops at the first unknown option, after the message and usage are printed, so a
 * caller only has to pass the returned status on. Results go to stdout and complaints to stderr,
 * which keeps JSON output free of messages.
 */
#include "tools/vexa-update/cli.h"

#include <algorithm>
#include <cstdio>

namespace vexa_update {

int ParseCommandLine(int argc, char **argv, const CommandHelp &help, const std::vector<std::string> &extra,
                     CommandLine *out) {
    *out = CommandLine{};
    bool options_done = false;
    for (int i = 1; i < argc; ++i) {
        const std::string word = argv[i];
        // After "--" even "--json" is an operand; an empty word and a lone "-" are operands
        // everywhere.
        if (options_done || word.empty() || word[0] != '-' || word == "-") {
            out->operands.push_back(word);
            continue;
        }
        if (word == "--") {
            options_done = true;
        } else if (word == "--json") {
            out->json = true;
        } else if (word == "--help" || word == "-h") {
            out->help = true;
        } else if (word.starts_with("--") &&
                   std::find(extra.begin(), extra.end(), word.substr(2)) != extra.end()) {
            // Kept without the dashes, the form HasFlag is asked for; a flag given twice is stored
            // twice.
            out->flags.push_back(word.substr(2));
        } else {
            return UsageError(help, "unknown option \"" + word + "\"");
        }
    }
    return kExitOk;
}

bool HasFlag(const CommandLine &line, const std::string &flag) {
    return std::find(line.flags.begin(), line.flags.end(), flag) != line.flags.end();
}

int PrintHelp(const CommandHelp &help) {
    std::fputs(help.usage, stdout);
    std::fputs("\n", stdout);
    std::fputs(help.about, stdout);
    return kExitOk;
}

int UsageError(const CommandHelp &help, const std::string &why) {
    std::fprintf(stderr, "vexa-update: %s\n", why.c_str());
    std::fputs(help.usage, stderr);
    return kExitUsage;
}

int Fail(const std::string &why) {
    std::fprintf(stderr, "vexa-update: %s\n", why.c_str());
    return kExitFailure;
}

void PrintJson(const nlohmann::json &value, bool pretty) {
    // Replacement characters for bytes that are no UTF-8 (a damaged log line) rather than
    // an exception that would end the program.
    const std::string text =
        value.dump(pretty ? 2 : -1, ' ', false, nlohmann::json::error_handler_t::replace);
    std::fputs(text.c_str(), stdout);
    std::fputs("\n", stdout);
    // Without the flush, a reader on a pipe would see a document only once the buffer fills or the
    // program ends.
    std::fflush(stdout);
}

}  // namespace vexa_update
