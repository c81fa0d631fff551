// The Windows program's entry: what the rest of the program takes from it.
#pragma once

#include <windows.h>

#include "platform/records_win32.h"

int WinMain_InitializeApplication(void);
int WinMain_FinalizeApplication(void);
