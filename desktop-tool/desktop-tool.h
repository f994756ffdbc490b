// krelvo-ulmora-desktop: the subcommands people run to wire the helpers into their desktop.
#pragma once

// Prints the desktop check; 0 when nothing needed is missing, 1 otherwise.
int runCheck();
