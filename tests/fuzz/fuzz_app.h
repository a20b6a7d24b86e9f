#pragma once
// The Qt side of a fuzz target: the application object the readers post their selections to, and a dump
// page whose settings box receives them.

class TabGui;

namespace fuzz {

// Creates the application (offscreen) and the page on first use.
TabGui& page();
// Delivers what the last run posted to the GUI thread.
void deliver_posted();

}  // namespace fuzz
