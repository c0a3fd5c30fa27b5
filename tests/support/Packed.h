// Reading a field of a packed record (the work-data block, the status records) in a check.
//
// The checks of GoogleTest take their arguments by reference, and a reference bound to an unaligned
// field is undefined behaviour that faults on the board's processor (a float or 64-bit load from an
// unaligned address). A field is therefore handed to a check by value:
//     EXPECT_EQ(by_value(block.chg_module_voltage[1]), 55.5f);
#pragma once

template <typename T>
T by_value(T value) {
    return value;
}
