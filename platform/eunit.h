// Expansion units: disk enclosures attached to the appliance, numbered from 1.
//
// The expansion-unit service records the model of every attached unit in the flat
// key/value file "/tmp/eunit.info", one key "eunit<U>_model" per unit, the model as the
// unit reports it, the maker's name first:
//   eunit1_model="VEXA DX517"
//   eunit2_model="VEXA RX1217"
#pragma once

inline constexpr const char *kEunitInfoPath = "/tmp/eunit.info";
// The maker's name a unit's model starts with.
inline constexpr const char *kEunitMaker = "VEXA";

// The name of expansion unit `unit`: its model without the maker's name and the blanks
// after it, and the unit number, joined by "%s-%u" into `buf` (`size` bytes).
//   unit 1, eunit1_model="VEXA DX517" -> "DX517-1";  eunit2_model="RX410" -> "RX410-2"
// Returns 0; -1 with 0x0D00 (unit 0, an absent buffer or size), 0x0900 (the file cannot be
// read), 0x2000 (no model recorded for the unit, or one that is only the maker's name) or
// 0x0100 (the name does not fit).
int VEXAEunitNameGet(unsigned unit, char *buf, int size);
int VEXAEunitNameGetIn(const char *info_path, unsigned unit, char *buf, int size);
