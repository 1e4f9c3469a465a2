// The day string of a scheduler task from the weekday mask of a crontab schedule.
#pragma once

// Writes seven characters and a NUL into `week`: character k (0 = Sunday ... 6 =
// Saturday) is '1' when `weekdays` has the bit value 2 to the power k, else '0'.
//   0x2a (Monday, Wednesday, Friday) -> "0101010";  127 -> "1111111";  0 -> "0000000"
inline void UPDTWeekString(int weekdays, char (&week)[8]) {
    for (int k = 0; k < 7; ++k) week[k] = (weekdays & (1 << k)) != 0 ? '1' : '0';
    week[7] = '\0';
}
