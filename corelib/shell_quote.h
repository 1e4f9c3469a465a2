// Quoting of outside text for a /bin/sh command line.
#pragma once

#include <string>
#include <string_view>

// Wraps `text` in single quotes so that the shell passes it on as one word, byte for byte:
// inside single quotes nothing is special except the closing quote, and each quote of the
// text is written as '\'' (close, escaped quote, reopen).
//   abc        -> 'abc'
//   my prog    -> 'my prog'
//   a'b        -> 'a'\''b'
//   $(reboot)  -> '$(reboot)'
//   (empty)    -> ''
// The text must not contain a NUL byte (a C string cannot carry one to the shell anyway).
std::string ShellQuote(std::string_view text);
