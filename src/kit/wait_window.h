// The wait window: a small non-modal window over the main window that tells the user what the
// program is busy with while a long step runs on the user-interface thread.
#pragma once

#include <string>

namespace kit {

// Shows the wait window with `text` (Windows-1252) and returns once it has been painted, so the
// work that follows runs with it on the screen. Shown again, it takes the new text.
void showWaitWindow(const std::string& text);
void hideWaitWindow();
// Whether the wait window is shown, and with which text (tests).
bool isWaitWindowShown();
std::string waitWindowText();

}  // namespace kit
