// The kit's non-modal wait window: shown with a text, the caller goes on at once; hidden again.
#pragma once

#include <string>

namespace kit {

void showWaitWindow(const std::string& text);
void hideWaitWindow();

}  // namespace kit
