// The encoded (not encrypted) form in which the appliance keeps service passwords in its
// settings files: the password run through a byte scrambler, then Base64.
//
// The scrambler is the rotor machine of the classic Unix crypt(1) command: a rotor (a
// permutation of the 256 byte values), a reflector (a permutation made of pairs) and the
// rotor's inverse, shuffled from a 13-character key. Byte k of the input (b = k mod 256,
// B = (k div 256) mod 256) becomes
//   inverse[(reflector[(rotor[(x + b) mod 256] + B) mod 256] - B) mod 256] - b  (mod 256),
// so scrambling twice gives the input back. The key is the system's password hash
// (crypt(3), traditional DES form) of a key phrase with a two-character salt; both are
// settings of the factory file "/etc.defaults/vexainfo.conf" ("crypt_key_phrase",
// "crypt_key_salt") whose defaults are built in. Values encoded under one key decode
// only under the same key.
//
// Nothing here logs a password or a scrambled byte.
#pragma once

inline constexpr const char *kCryptKeyPhraseKey = "crypt_key_phrase";
inline constexpr const char *kCryptKeySaltKey = "crypt_key_salt";

// Scrambles `len` bytes of `data` into `out`, which holds `*out_size` bytes; on success
// `*out_size` becomes `len`. 0, or -1: absent data, output or size ("wrong parameters"),
// an output smaller than `len` ("iLen is not enough!!"), or no key (the password hash
// refused the key inputs).
int VEXABufCrypt(const unsigned char *data, int len, unsigned char *out, int *out_size);

// Scrambles the bytes of `text` up to its terminating NUL into `out` and terminates the
// result (which may itself hold NUL bytes: its length is strlen(text)). The text must be
// shorter than `size`. 0 or -1 as VEXABufCrypt.
int VEXAStrCrypt(const char *text, char *out, int size);

// The current stored form of `plain`: Base64 (standard alphabet, "=" padding, no line
// breaks) of its scrambled bytes, all strlen(plain) of them. `out` must hold
// 4 * ((len + 2) / 3) + 1 bytes. Returns `out`, or null: 0x0D00 absent arguments, 0x0100
// `out` too small, 0x0200 no memory; a failed scramble keeps the scrambler's code.
//   VLIBCryptSzEncrypt("", out, 1) -> ""
char *VLIBCryptSzEncrypt(const char *plain, char *out, int size);
