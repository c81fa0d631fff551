// The settings sheet: three pages that edit the settings record, then the record saved to config.ini.
#pragma once

#include <windows.h>

#include "config/config.h"

// Shows the sheet modally, owned by the main window; saves the record whatever was pressed. 0 when it
// was saved, -1 when the save failed (why in *pstructNotice, for the host to tell).
int Config_CreateWindow(Config_Notice *pstructNotice);

// The pages: the server (address, port, switches), the file transfer (shared folders, password, switches,
// a new access key) and the version.
INT_PTR CALLBACK Config_DialogProcServerPage(HWND hwndPage, UINT uintMessage, WPARAM wparam, LPARAM lparam);
INT_PTR CALLBACK Config_DialogProcTransferPage(HWND hwndPage, UINT uintMessage, WPARAM wparam, LPARAM lparam);
INT_PTR CALLBACK Config_DialogProcVersionPage(HWND hwndPage, UINT uintMessage, WPARAM wparam, LPARAM lparam);
