// The console stand-in for the tray: the terminal and the signals take the place of the tray menu, and
// the server's events are printed on standard error.
#pragma once

#include "mainwindow/server_control.h"

// Runs the console until the program is to end; the exit code is stored. 0, or -1 when the console
// cannot be set up.
int MainWindow_RunConsole(long *plongExitCode);
