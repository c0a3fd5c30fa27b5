// Pop-up windows of the display. The display transport has no port yet, so every pop-up text is also
// written to the log, where it can be followed while the display is absent.
#pragma once

// A plain (UTF-8) pop-up text with the OK key, printf-style.
void windows_popup_info_print(const char* format, ...) __attribute__((format(printf, 1, 2)));
// A progress pop-up (a text row of the page tables) with the OK key.
void public_info_windows(int kind, int key, const char* text);
