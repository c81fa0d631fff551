// The settings: one process-wide record with the values of config.ini beside the executable, and the
// operations that create, load, save and delete that file.
//
// Threads: the main thread writes the record (load, save, the settings dialog); the server's threads read
// only the password and the shared-folder list, and only through Config_CopyCryptPassword and
// Config_CopySharedFolderList, which copy under the record's lock (each connection once, when it is
// accepted). Whoever replaces the password or the
// list while the server may run does it under the same lock (Config_SetCryptPassword,
// Config_ReplaceSharedFolderList, or Config_LockSetting / Config_UnlockSetting around its own change).
#pragma once

#include <atomic>
#include <cstddef>

// Buffer sizes of the record's texts, terminating NUL included.
constexpr long D_LONG_CONFIG_HELPFILEPATH_SIZE = 775;
constexpr long D_LONG_CONFIG_CONFIGFILEPATH_SIZE = 516;
constexpr long D_LONG_CONFIG_CRYPTPASSWORD_SIZE = 33;
// One shared folder's path, terminating NUL included: an item of at most 259 characters.
constexpr long D_LONG_CONFIG_FOLDERPATH_SIZE = 260;
// The buffer of one key's value; a value that fills it (2047 characters) did not fit.
constexpr long D_LONG_CONFIG_VALUE_BUFFER = 2048;

// One published folder: an entry of a singly linked list.
struct Config_SharedFolder {
    char *pcharFolderPath;            // heap text of exactly its length + 1 bytes
    Config_SharedFolder *pstructNext; // nullptr at the end
};

// The rules of the settings' values. They live here once: the loader, the saver, the settings sheet and
// the server's start all check with the functions below.
// The longest password (characters, each an ASCII letter or digit).
constexpr long D_LONG_CONFIG_PASSWORD_MAX = D_LONG_CONFIG_CRYPTPASSWORD_SIZE - 1;
// The largest octets of the address (the fourth may not be 255) and the largest port.
constexpr long D_LONG_CONFIG_OCTET_MAX = 255;
constexpr long D_LONG_CONFIG_LAST_OCTET_MAX = 254;
constexpr long D_LONG_CONFIG_PORT_MAX = 65535;
// The folder list in config.ini: folders joined by TAB, at most 2046 characters in all (what the reader
// gives back whole), each folder at most 259.
constexpr char D_CHAR_CONFIG_FOLDER_SEPARATOR = '\t';
constexpr long D_LONG_CONFIG_FOLDERLIST_MAX = D_LONG_CONFIG_VALUE_BUFFER - 2;

// Why a value breaks its rule (*plongRule of the checks).
constexpr long D_LONG_CONFIG_RULE_TOO_LONG = 1;        // longer than its limit
constexpr long D_LONG_CONFIG_RULE_CHARACTER = 2;       // a character that the value may not hold
constexpr long D_LONG_CONFIG_RULE_EMPTY = 3;           // an empty folder
constexpr long D_LONG_CONFIG_RULE_BLANK_AT_END = 4;    // a folder that begins or ends with a blank
constexpr long D_LONG_CONFIG_RULE_QUOTED = 5;          // a list that begins and ends with '"'
constexpr long D_LONG_CONFIG_RULE_DUPLICATE = 6;       // a folder that is in the list already

// 0 for a password of at most 32 ASCII letters and digits; -1 otherwise, with the rule in *plongRule
// (TOO_LONG or CHARACTER) unless plongRule is nullptr.
int Config_CheckPassword(const char *pcharPassword, long *plongRule);
// 0 for octets of 0 to 255 with a fourth of at most 254, -1 otherwise.
int Config_CheckAddress(const long plongAddress[4]);
// 0 for a port of 0 to 65535, -1 otherwise.
int Config_CheckPort(long longPort);
// 0 for a switch of 0 or 1, -1 otherwise.
int Config_CheckSwitch(long longSwitch);
// 0 for a folder that config.ini can carry and give back as it is: not empty, at most 259 characters, no
// TAB, CR or LF, no blank at either end (the reader would cut it). -1 otherwise, with the rule in
// *plongRule (EMPTY, TOO_LONG, CHARACTER or BLANK_AT_END) unless plongRule is nullptr.
int Config_CheckFolder(const char *pcharFolder, long *plongRule);
// 0 for a list that config.ini can carry: every folder passes Config_CheckFolder, the joined text is at
// most 2046 characters and is not wrapped in quotes. -1 otherwise, with the rule in *plongRule and the
// failing folder's place (from 0; the count of folders for a rule of the whole list) in *plongIndex,
// each unless nullptr.
int Config_CheckFolderList(const Config_SharedFolder *pstructList, long *plongRule, long *plongIndex);
// 1 when the two texts name the same folder: byte for byte, or with longWindowsRules 1 (pass
// D_LONG_PLATFORM_WINDOWS_PATH_RULES) also without regard to the case of ASCII letters outside
// double-byte characters. 0 otherwise.
int Config_IsSameFolder(const char *pcharLeft, const char *pcharRight, long longWindowsRules);
// Reads a whole text as one decimal number with an optional sign; a number beyond the signed 32-bit
// range gives the nearest limit, which no range passes. 0, or -1 when anything else is in the text.
int Config_ReadNumber(const char *pcharText, long *plongNumber);
// Reads "a.b.c.d" (four numbers as Config_ReadNumber reads them, joined by dots, nothing else). 0, or -1
// (plongAddress unchanged) when the text is anything else. The octets' ranges are not checked.
int Config_ReadAddress(const char *pcharText, long plongAddress[4]);

struct Config_SettingRecord {
    char charHelpFilePath[D_LONG_CONFIG_HELPFILEPATH_SIZE];
    char charConfigFilePath[D_LONG_CONFIG_CONFIGFILEPATH_SIZE];
    char charCryptPassword[D_LONG_CONFIG_CRYPTPASSWORD_SIZE];
    long longIpAddress[4];  // octets in dotted order
    long longPortNumber;
    long longServerAutoStart;
    long longEnableAccessLog;
    Config_SharedFolder *pstructSharedFolderList;  // nullptr for an empty list
};

// The one settings record; all zero until Config_Initialize fills it.
extern Config_SettingRecord Config_Setting;

// What a settings operation has to tell the user: codes with their data. The hosts write the words
// (mainwindow/confignotice.h); nothing here shows a message or loads a string-table text.
constexpr long D_LONG_CONFIG_NOTICE_NONE = 0;
constexpr long D_LONG_CONFIG_NOTICE_LOAD_FAILED = 1;        // pstructKey, longMissing, charValue
constexpr long D_LONG_CONFIG_NOTICE_CREATE_FAILED = 2;      // charPath, ulongError
constexpr long D_LONG_CONFIG_NOTICE_SAVE_INVALID = 3;       // a value that the loader would refuse
constexpr long D_LONG_CONFIG_NOTICE_SAVE_UNWRITABLE = 4;
constexpr long D_LONG_CONFIG_NOTICE_DELETED = 5;
constexpr long D_LONG_CONFIG_NOTICE_NOTHING_TO_DELETE = 6;
constexpr long D_LONG_CONFIG_NOTICE_DELETE_FAILED = 7;      // charPath, ulongError

struct Config_Key;
struct Config_Notice {
    long longCreated;              // 1 when config.ini was missing and the default file was to be written
    long longCode;                 // D_LONG_CONFIG_NOTICE_*
    const Config_Key *pstructKey;  // LOAD_FAILED: the key's row of the settings table
    long longMissing;              // LOAD_FAILED: 1 when the key is not in the file
    char charValue[D_LONG_CONFIG_VALUE_BUFFER];  // LOAD_FAILED: the value as read
    char charPath[D_LONG_CONFIG_CONFIGFILEPATH_SIZE];
    unsigned long ulongError;      // the system's error code of a file that could not be made or deleted
};

// Finds or creates config.ini beside the executable and loads it; what the user is to be told is in
// *pstructNotice (unless nullptr): longCreated when the file was missing, and the failure. 0, or -1
// (the program does not start).
int Config_Initialize(Config_Notice *pstructNotice);
// Releases the shared-folder list. Always 0.
int Config_Finalize(void);
// Writes the commented default config.ini (23 lines, CR LF), made from the settings table. 0 or -1.
int Config_Create_DefaultIniFile(void);
// Reads config.ini into the record, key by key in the table's order; stops at the first key that fails.
// 0 or -1.
int Config_LoadSetting(void);
// After a failed Config_LoadSetting: which key failed and with what value, as LOAD_FAILED in
// *pstructNotice. 0, or -1 (NONE) when the last load did not fail on a key.
int Config_GetLoadFailure(Config_Notice *pstructNotice);
// Writes the record's values into config.ini. Refuses (SAVE_INVALID, nothing written) values that the
// loader would refuse. 0, or -1 with the reason in *pstructNotice unless nullptr.
int Config_SaveSetting(Config_Notice *pstructNotice);
// Deletes config.ini and access.key beside the executable; works without Config_Initialize. What was
// done is in *pstructNotice unless nullptr (DELETED, NOTHING_TO_DELETE or DELETE_FAILED). 0 or -1.
int Config_DeleteSettingFiles(Config_Notice *pstructNotice);

// The settings table: one row for each key of config.ini, from which the loader, the saver, the checks,
// the default file, the load error's words (by the host), the sheet's switches and the settings tables
// of README.md and the help file (scripts/settings_doc.py) are all made.
// Kinds of value.
constexpr long D_LONG_CONFIG_KIND_FOLDERS = 0;   // folders joined by TAB; empty is an empty list
constexpr long D_LONG_CONFIG_KIND_PASSWORD = 1;  // Config_CheckPassword
constexpr long D_LONG_CONFIG_KIND_ADDRESS = 2;   // Config_ReadAddress and Config_CheckAddress
constexpr long D_LONG_CONFIG_KIND_NUMBER = 3;    // one whole number from longMinimum to longMaximum
// Flags of a key.
constexpr long D_LONG_CONFIG_KEY_EMPTY_KEEPS = 1;  // an empty value keeps what the record has (else fails)
// Absent means its default: the default file does not name it, and the save writes it only when it is
// not its default or the file has its line already.
constexpr long D_LONG_CONFIG_KEY_OPTIONAL = 2;
// The settings sheet's pages.
constexpr long D_LONG_CONFIG_PAGE_NONE = 0;
constexpr long D_LONG_CONFIG_PAGE_SERVER = 1;
constexpr long D_LONG_CONFIG_PAGE_TRANSFER = 2;

struct Config_Key {
    const char *pcharSection;
    const char *pcharKey;
    long longKind;
    long longMinimum;            // NUMBER: the range
    long longMaximum;
    long longFlags;              // D_LONG_CONFIG_KEY_*
    const char *pcharDefault;    // the default file's value; for OPTIONAL, the value when absent
    const char *pcharComment;    // the default file's comment line above the key; nullptr with OPTIONAL
    long longPage;               // the sheet's page of its control
    int intControl;              // the sheet's control (a resource id)
    unsigned int uintRuleText;   // the string-table text that says what the key takes
    const char *pcharDocument;   // what README.md says the key takes (beside its range and flags)
    long *plongField;            // NUMBER: the record's field, or nullptr
    std::atomic<long> *patomiclongField;  // NUMBER kept outside the record (read by the server's threads)
};

// The table's rows, in the file's order; their count in *plongCount.
const Config_Key *Config_GetKeys(long *plongCount);
// The row of a key by its name as the table writes it, or nullptr.
const Config_Key *Config_FindKey(const char *pcharKey);
// A NUMBER key's value, and its change (unchecked: the save refuses what the loader would).
long Config_GetNumber(const Config_Key *pstructKey);
void Config_SetNumber(const Config_Key *pstructKey, long longValue);

// The access key of the sealed commands, kept in access.key beside config.ini (one line of 43
// characters; readable by the user only). Reads the file, or makes a new key and writes it when the file
// is missing or holds no key. 0, or -1 (traced) when no key could be read or written: the sealed commands
// are then refused until a key is made.
int Config_LoadAccessKey(void);
// Makes a new access key, writes it and puts it in place of the old one, which unpairs every device.
// 0, or -1 (the old key stays) when it cannot be written.
int Config_RotateAccessKey(void);
// Copies the 32 bytes of the access key under the lock. 0, or -1 when there is none.
int Config_CopyAccessKey(unsigned char *pucharKey);
// Copies the access key's 43 characters and a NUL, for the pairing address. 0, or -1 when there is
// none or it does not fit.
int Config_CopyAccessKeyText(char *pcharText, size_t sizeText);

// The pairing address: appends "#k=" and the access key to the page's address ("http://ADDRESS:PORT/web/"),
// for a QR code or a browser; the fragment never reaches the server. 0, or -1 (the address unchanged)
// when there is no key or it does not fit.
int Config_AppendPairingKey(char *pcharAddress, size_t sizeAddress);

// ACCEPT_LEGACY_COMMANDS of config.ini: whether /ftp.cgi takes the password-keyed envelope. 1 (also
// when the key is absent, as in the default file) or 0. Loaded with the rest; the save writes it only
// when it is 0 or already in the file, so that the default file stays as it is.
long Config_GetAcceptLegacyCommands(void);
void Config_SetAcceptLegacyCommands(long longAccept);

// SEAL_FILE_CONTENTS of config.ini: 1 when the contents of files leave only sealed (no download tickets:
// the page then deciphers them itself); 0 (also when the key is absent, as in the default file) when a
// file that is opened travels as it is, through a ticket that the sealed commands hand out. Loaded and
// saved like ACCEPT_LEGACY_COMMANDS.
long Config_GetSealFileContents(void);
void Config_SetSealFileContents(long longSeal);

// What a shared folder of the settings is on this machine: a folder to serve; nothing there (or not a
// folder); or nothing there under a name that reads as UTF-8 (config.ini saved in UTF-8 where CP932 is
// meant). The folder stays in the list whatever it is: what works is never taken away.
constexpr long D_LONG_CONFIG_FOLDER_USABLE = 0;
constexpr long D_LONG_CONFIG_FOLDER_MISSING = 1;
constexpr long D_LONG_CONFIG_FOLDER_UTF8_NAME = 2;
long Config_ExamineSharedFolder(const char *pcharFolder);

// The record's lock, for a change of the password or the list made outside this module.
void Config_LockSetting(void);
void Config_UnlockSetting(void);

// Copies the password under the lock. 0, or -1 when it does not fit sizePassword (then "" is given).
int Config_CopyCryptPassword(char *pcharPassword, size_t sizePassword);
// Sets the password under the lock. 0, or -1 (unchanged) when it is longer than 32 characters.
int Config_SetCryptPassword(const char *pcharPassword);

// Copies the shared-folder list under the lock; the caller owns the copy and releases it with
// Config_ReleaseSharedFolderList. 0, or -1 (with *ppstructList nullptr) when memory runs out.
int Config_CopySharedFolderList(Config_SharedFolder **ppstructList);
// Releases a list (paths, then entries) and sets *ppstructList to nullptr. Always 0.
int Config_ReleaseSharedFolderList(Config_SharedFolder **ppstructList);
// Appends a copy of the path as a new entry at the tail of *ppstructList (a list of the caller's).
// 0, or -1 when memory runs out (the list is unchanged).
int Config_AppendSharedFolder(Config_SharedFolder **ppstructList, const char *pcharFolderPath);
// Replaces the record's list by the given one under the lock, taking its ownership, and releases the
// old one. Always 0.
int Config_ReplaceSharedFolderList(Config_SharedFolder *pstructList);
