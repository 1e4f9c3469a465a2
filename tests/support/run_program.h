// Running a program from a test: its exit status and what it wrote, standard output and
// standard error apart.
#pragma once

#include <string>
#include <vector>

namespace vos_test {

struct ProgramResult {
    int status = -1;  // exit status, or -1 when the program did not exit normally
    std::string out;
    std::string err;
};

// Runs argv[0] with argv (no shell), standard input from stdinPath (default /dev/null),
// standard output and error captured through files. `env` entries ("NAME=value") are
// added to this process's environment for the program.
ProgramResult RunProgram(const std::vector<std::string> &argv, const std::string &stdinPath = "/dev/null",
                         const std::vector<std::string> &env = {});

}  // namespace vos_test
