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

// The same word, but left as it stands when every character is one the shell reads
// literally in an argument (letters, digits and / . _ - + , : @ % =), so that a command
// line built from plain names reads exactly as written; anything else goes through
// ShellQuote. Not for the command word itself (a leading "name=" would be an assignment).
//   /volume1/vexab@ckup -> /volume1/vexab@ckup
//   zImage              -> zImage
//   /volume 1           -> '/volume 1'
//   ~root               -> '~root'
//   (empty)             -> ''
std::string ShellWord(std::string_view text);
