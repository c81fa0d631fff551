// The words of the settings' notices, for both hosts: config/ reports codes with their data
// (Config_Notice), and this writes them with the string table's texts and shows them (a message box on
// Windows, a line on standard error on POSIX).
#pragma once

#include <cstddef>

#include "config/config.h"

// Shows what a settings operation has to tell the user: that config.ini was missing and is written anew,
// then the failure or the outcome of the code. Nothing for NONE.
void ConfigNotice_Show(const Config_Notice *pstructNotice);
// A failed load in words for the user: the key, its value (the password only by its length, a long
// value by its beginning) and what the key takes, cut at a whole character to sizeText. 0, or -1 (an
// empty text) when the notice is not a failed load.
int ConfigNotice_DescribeLoadFailure(const Config_Notice *pstructNotice, char *pcharText, size_t sizeText);
// The same for the last Config_LoadSetting. 0, or -1 (an empty text) when it did not fail on a key.
int ConfigNotice_DescribeLastLoadFailure(char *pcharText, size_t sizeText);
// Config_Initialize, and its notices shown. 0 or -1, as Config_Initialize.
int ConfigNotice_Initialize(void);
// Config_DeleteSettingFiles, and its notice shown. 0 or -1, as Config_DeleteSettingFiles.
int ConfigNotice_DeleteSettingFiles(void);
