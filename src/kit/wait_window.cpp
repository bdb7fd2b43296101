// Stand-in until the kit's own wait window is built: it shows nothing.
#include "kit/wait_window.h"

namespace kit {

void showWaitWindow(const std::string&) {}
void hideWaitWindow() {}

}  // namespace kit
