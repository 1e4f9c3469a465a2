// Base64 (RFC 4648 standard alphabet A-Z a-z 0-9 + /, "=" padding, no line breaks), the
// one codec of the system: the scheduler's task store keeps a task's command in it, and
// the stored notification passwords use it.
#pragma once

// Encodes `len` bytes of `data` into `out` as text with a terminating NUL. `out_size` must
// be at least 4 * ((len + 2) / 3) + 1 (the text and its NUL). With `stop_at_zero_group`
// set, encoding stops before the first 3-byte group whose first byte is zero (the older
// password layout). Returns the length of the text; -1 with 0x0D00 for absent arguments or
// a negative length, -1 with 0x0100 when `out` is too small (then `out` is left unchanged).
//   "A" -> "QQ==";  "AB" -> "QUI=";  "ABC" -> "QUJD";  "" -> ""
//   ("ab\0", 3, stop) -> "YWIA";  ("abc\0", 4, stop) -> "YWJj"
[[nodiscard]] int VEXAEncodingBase64Encode(const unsigned char *data, int len, char *out, int out_size,
                                           int stop_at_zero_group);

// Decodes `len` characters of `text` into `out`, which holds `*out_size` bytes; on success
// `*out_size` becomes the number of bytes produced (no NUL is added). The text is read in
// groups of four characters; "=" ends the data. Returns non-zero on success and 0 on failure:
// absent arguments or a negative length (0x0D00), a length that is not a whole number of
// groups or a character outside the alphabet (0x4000), more bytes than `*out_size`
// (0x0100). On failure `*out_size` is left unchanged; `out` may hold part of the result.
//   "QUJD" -> "ABC" (3);  "QQ==" -> "A" (1);  "" -> (0);  "QQ=" and "Q!==" -> failure
[[nodiscard]] int VEXAEncodingBase64Decode(const char *text, int len, unsigned char *out, int *out_size);
