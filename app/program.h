#pragma once
// The program from its start to its end, for main and for the test drivers that run it as main does.

#include <functional>

class TabDialog;

// Builds the application object from the command line, sets the style and the translation, shows the main
// window and runs the event loop until the window closes. Then every reader that still runs is stopped and
// waited for, before anything it uses goes. A reader that has not ended within a few seconds (a device call
// that never returns) ends the process at once, without the destructors it could still reach, with a line
// on standard error and status 1.
// shown, when given, is called with the main window before the event loop starts.
int run_program(int& argc, char** argv, const std::function<void(TabDialog&)>& shown = nullptr);
