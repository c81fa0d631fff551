// The Windows program's process-wide records, declared once for every part that uses them, so that the
// settings sheet and the tray need not reach up into the entry or the main window for them. Declarations
// only: each record is defined by the part that owns it.
#pragma once

#include <windows.h>
#include <shellapi.h>

// The executable's instance handle, kept before anything else runs; resources are loaded through it.
// Defined by the entry (app/winmain_win32.cpp).
extern HINSTANCE hinstanceApplication;

// The hidden main window, owner of the tray icon, the tray menu and the settings sheet; null until it
// exists. Defined by the main window (mainwindow/mainwindow_win32.cpp).
extern HWND hwndMainWindow;

// The one tray-icon record and the tray menu. Defined by the tray (mainwindow/trayicon_win32.cpp).
extern NOTIFYICONDATAA structNotifyIconData;
extern HMENU hmenuTrayIconMenu;
