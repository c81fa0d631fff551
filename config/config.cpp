#include "config/config.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <atomic>
#include <mutex>

#include "crypt/sealed.h"
#include "log/log.h"
#include "platform/platform.h"
#include "resources/resource_ids.h"
#include "text/text.h"

Config_SettingRecord Config_Setting;

namespace {

constexpr const char *D_PCHAR_CONFIG_SECTION_DOWNLOAD = "DOWNLOAD_SETTING";
constexpr const char *D_PCHAR_CONFIG_SECTION_SERVER = "SERVER_SETTING";
// What the reader gives back for a missing key (and, indistinguishably, for a key holding this text).
constexpr const char *D_PCHAR_CONFIG_MISSING_VALUE = "_DEFAULT_";

constexpr const char *D_PCHAR_CONFIG_FILE_NAME = "config.ini";
constexpr const char *D_PCHAR_CONFIG_HELP_FILE_NAME = "SorvaneHelp.chm";
constexpr const char *D_PCHAR_CONFIG_ACCESSKEY_FILE_NAME = "access.key";
// What comes between the page's address and the key in the pairing address.
constexpr const char *D_PCHAR_CONFIG_PAIRING_MARK = "#k=";
// What access.key may hold at most: the key's line and a line end, with room to see that it is longer.
constexpr long D_LONG_CONFIG_ACCESSKEY_FILE_SIZE = 64;
// The executable's full path, and its folder (after the drive, with its trailing separator, NUL included).
constexpr long D_LONG_CONFIG_MODULEPATH_SIZE = 775;
constexpr long D_LONG_CONFIG_FOLDER_SIZE = 256;
// A system error's text in a trace line.
constexpr long D_LONG_CONFIG_MESSAGE_SIZE = 256;
// A number as config.ini holds it, and an address.
constexpr size_t D_SIZE_CONFIG_NUMBER_TEXT = 16;
constexpr size_t D_SIZE_CONFIG_ADDRESS_TEXT = 64;

// The default file's lines before its first section.
const char *const D_PCHAR_CONFIG_DEFAULT_HEAD[] = {"; ----------", "; Config.ini", "; ----------", ""};

// The sections in the default file's order: the comment line above each, and the empty lines after its keys.
const struct {
    const char *pcharName;
    const char *pcharComment;
    long longBlankLines;
} structConfigSections[] = {
    {D_PCHAR_CONFIG_SECTION_DOWNLOAD, "; ファイル転送に関する設定", 2},
    {D_PCHAR_CONFIG_SECTION_SERVER, "; サーバ機能に関する設定", 1},
};

// Guards the password and the shared-folder list against the copies that the server's connections take.
std::mutex mutexConfigSetting;
// The access key (under mutexConfigSetting) and the optional switches; none is in the record, so that a
// record cleared to zero still means "no key" and each switch keeps its value when absent. The server's
// threads read the switches while the sheet may change them: they only ever hold a value that passed.
unsigned char ucharConfigAccessKey[D_LONG_CRYPT_SEALED_KEY_LENGTH];
bool boolConfigAccessKey = false;
std::atomic<long> atomiclongConfigAcceptLegacy{1};
std::atomic<long> atomiclongConfigSealFileContents{0};

// The settings table: every key of config.ini once, in the file's order (the load's and the save's too).
const Config_Key structConfigKeys[] = {
    {D_PCHAR_CONFIG_SECTION_DOWNLOAD, "SHARED_FOLDERS", D_LONG_CONFIG_KIND_FOLDERS, 0, 0, 0, "",
     "; 外部公開用フォルダ", D_LONG_CONFIG_PAGE_TRANSFER, D_INT_RESOURCE_CONTROLID_FOLDER_LIST,
     D_INT_RESOURCE_STRINGID_RULE_FOLDERS,
     "the shared folders, separated by TAB (0x09; runs of TABs and TABs at either end give no folder); each at "
     "most 259 characters, the whole at most 2046; a folder that begins or ends with a blank cannot be saved (it "
     "would not come back), and the settings sheet does not add a folder twice",
     nullptr, nullptr},
    {D_PCHAR_CONFIG_SECTION_DOWNLOAD, "CRYPT_PASSWORD", D_LONG_CONFIG_KIND_PASSWORD, 0, D_LONG_CONFIG_PASSWORD_MAX,
     D_LONG_CONFIG_KEY_EMPTY_KEEPS, "tarimuso", "; 通信データ暗号化パスワード", D_LONG_CONFIG_PAGE_TRANSFER,
     D_INT_RESOURCE_CONTROLID_PASSWORD, D_INT_RESOURCE_STRINGID_RULE_PASSWORD, "ASCII letters and digits", nullptr,
     nullptr},
    {D_PCHAR_CONFIG_SECTION_SERVER, "IPADDRESS_FOR_ACCEPT", D_LONG_CONFIG_KIND_ADDRESS, 0, 0,
     D_LONG_CONFIG_KEY_EMPTY_KEEPS, "127.0.0.1", "; 外部公開用IPアドレス", D_LONG_CONFIG_PAGE_SERVER,
     D_INT_RESOURCE_CONTROLID_IPADDRESS, D_INT_RESOURCE_STRINGID_RULE_ADDRESS,
     "four numbers joined by dots, 0 to 255, the fourth at most 254", nullptr, nullptr},
    {D_PCHAR_CONFIG_SECTION_SERVER, "PORT_NUMBER_FOR_ACCEPT", D_LONG_CONFIG_KIND_NUMBER, 0, D_LONG_CONFIG_PORT_MAX,
     D_LONG_CONFIG_KEY_EMPTY_KEEPS, "8080", "; 外部公開用ポート番号", D_LONG_CONFIG_PAGE_SERVER,
     D_INT_RESOURCE_CONTROLID_PORT, D_INT_RESOURCE_STRINGID_RULE_PORT, "", &Config_Setting.longPortNumber, nullptr},
    {D_PCHAR_CONFIG_SECTION_SERVER, "SERVER_AUTO_START", D_LONG_CONFIG_KIND_NUMBER, 0, 1, 0, "1",
     "; アプリ起動時に自動起動(0:OFF、1:ON)", D_LONG_CONFIG_PAGE_SERVER, D_INT_RESOURCE_CONTROLID_AUTOSTART,
     D_INT_RESOURCE_STRINGID_RULE_SWITCH, "start the server with the program", &Config_Setting.longServerAutoStart,
     nullptr},
    {D_PCHAR_CONFIG_SECTION_SERVER, "ENABLE_ACCESSLOG", D_LONG_CONFIG_KIND_NUMBER, 0, 1, 0, "1",
     "; アクセスログを出力する(0:OFF、1:ON)", D_LONG_CONFIG_PAGE_SERVER, D_INT_RESOURCE_CONTROLID_ACCESSLOG,
     D_INT_RESOURCE_STRINGID_RULE_SWITCH, "write the access log (the settings sheet's switch applies at once)",
     &Config_Setting.longEnableAccessLog, nullptr},
    {D_PCHAR_CONFIG_SECTION_SERVER, "ACCEPT_LEGACY_COMMANDS", D_LONG_CONFIG_KIND_NUMBER, 0, 1,
     D_LONG_CONFIG_KEY_OPTIONAL, "1", nullptr, D_LONG_CONFIG_PAGE_TRANSFER, D_INT_RESOURCE_CONTROLID_ACCEPT_LEGACY,
     D_INT_RESOURCE_STRINGID_RULE_SWITCH, "whether `/ftp.cgi` takes the legacy envelope", nullptr,
     &atomiclongConfigAcceptLegacy},
    {D_PCHAR_CONFIG_SECTION_SERVER, "SEAL_FILE_CONTENTS", D_LONG_CONFIG_KIND_NUMBER, 0, 1, D_LONG_CONFIG_KEY_OPTIONAL,
     "0", nullptr, D_LONG_CONFIG_PAGE_TRANSFER, D_INT_RESOURCE_CONTROLID_SEAL_FILE_CONTENTS,
     D_INT_RESOURCE_STRINGID_RULE_SWITCH,
     "1 lets the contents of files leave only sealed (no download tickets; see [Phones](#phones-the-page-at-web))",
     nullptr, &atomiclongConfigSealFileContents},
};

// The system's error code of the last failed creation of the default file.
unsigned long ulongConfigCreateError = 0;

// The full path of a file in the executable's folder. 0, or -1 (traced) when the executable's path
// cannot be had, its folder is longer than 255 characters, or the path does not fit sizePath bytes.
int Config_ComposeFilePath(const char *pcharFileName, char *pcharPath, size_t sizePath) {
    char charFolder[D_LONG_CONFIG_MODULEPATH_SIZE];
    if (Platform_GetExecutableFolder(charFolder, sizeof(charFolder)) != 0) {
        LOG_TRACE("外部処理異常終了( GetModuleFileName )");
        return -1;
    }
    // The folder after a drive ("C:"), with the separator that follows it, must fit its 256 bytes.
    size_t sizeDrive = (charFolder[0] != '\0' && charFolder[1] == ':') ? 2 : 0;
    size_t sizeFolder = strlen(charFolder + sizeDrive) + 1;
    if (sizeFolder + 1 > static_cast<size_t>(D_LONG_CONFIG_FOLDER_SIZE)) {
        LOG_TRACEF("実行ファイルのフォルダ名が長すぎます(%lu文字)", static_cast<unsigned long>(sizeFolder));
        return -1;
    }
    int intLength = snprintf(pcharPath, sizePath, "%s%c%s", charFolder, D_CHAR_PLATFORM_PATH_SEPARATOR, pcharFileName);
    if (intLength < 0 || static_cast<size_t>(intLength) >= sizePath) {
        if (sizePath > 0) pcharPath[0] = '\0';
        LOG_TRACEF("パスがバッファに収まりません(%s)", pcharFileName);
        return -1;
    }
    return 0;
}

// Reads one number with an optional sign from *ppcharAt, which is moved past it. A number beyond the
// signed 32-bit range gives the nearest limit. 0, or -1 when no digit is there.
int Config_ReadNumberAt(const char **ppcharAt, long *plongNumber) {
    const char *pcharAt = *ppcharAt;
    bool boolNegative = *pcharAt == '-';
    if (*pcharAt == '-' || *pcharAt == '+') ++pcharAt;
    if (*pcharAt < '0' || *pcharAt > '9') return -1;
    int64_t int64Number = 0;
    for (; *pcharAt >= '0' && *pcharAt <= '9'; ++pcharAt) {
        if (int64Number <= INT32_MAX) int64Number = int64Number * 10 + (*pcharAt - '0');
    }
    if (boolNegative) int64Number = -int64Number;
    if (int64Number > INT32_MAX) int64Number = INT32_MAX;
    if (int64Number < INT32_MIN) int64Number = INT32_MIN;
    *plongNumber = static_cast<long>(int64Number);
    *ppcharAt = pcharAt;
    return 0;
}

bool Config_IsPasswordCharacter(char charByte) {
    return (charByte >= '0' && charByte <= '9') || (charByte >= 'a' && charByte <= 'z') ||
           (charByte >= 'A' && charByte <= 'Z');
}

// The bytes that the private-profile reader cuts from either end of a value.
bool Config_IsBlank(unsigned char ucharByte) {
    return (ucharByte >= 0x09 && ucharByte <= 0x0D) || ucharByte == 0x1A || ucharByte == 0x20;
}

// Sets the rule that a check found broken, where the caller wants it.
int Config_Broken(long *plongRule, long longRule) {
    if (plongRule != nullptr) *plongRule = longRule;
    return -1;
}

// What the last failed load found, for Config_GetLoadFailure: the key (nullptr when the load did not fail
// on a key), whether it was missing, and its value as read.
struct Config_LoadFailure {
    const Config_Key *pstructKey;
    bool boolMissing;
    char charValue[D_LONG_CONFIG_VALUE_BUFFER];
};
Config_LoadFailure structConfigLoadFailure;

// Records the failing key (pcharValue nullptr: missing) and traces the reason, which opens the trace's
// parenthesis ("設定値が不正です("); always -1, the load's result.
int Config_FailKey(const Config_Key &structKey, const char *pcharValue, const char *pcharReason) {
    structConfigLoadFailure.pstructKey = &structKey;
    structConfigLoadFailure.boolMissing = pcharValue == nullptr;
    snprintf(structConfigLoadFailure.charValue, sizeof(structConfigLoadFailure.charValue), "%s",
             pcharValue != nullptr ? pcharValue : "");
    if (pcharReason != nullptr) {
        LOG_TRACEF("%sSECTION=%s, KEY=%s)", pcharReason, structKey.pcharSection, structKey.pcharKey);
    }
    return -1;
}

// Reads one key of config.ini into a buffer of D_LONG_CONFIG_VALUE_BUFFER bytes. The reader's count, or
// -1 when the key is not in the file.
long Config_ReadValue(const Config_Key &structKey, char *pcharValue) {
    long longCount = Platform_GetPrivateProfileString(structKey.pcharSection, structKey.pcharKey,
                                                      D_PCHAR_CONFIG_MISSING_VALUE, pcharValue,
                                                      D_LONG_CONFIG_VALUE_BUFFER, Config_Setting.charConfigFilePath);
    return strcmp(pcharValue, D_PCHAR_CONFIG_MISSING_VALUE) == 0 ? -1 : longCount;
}

// Splits the value into a new list at every TAB byte (a TAB is never the second byte of a double-byte
// character, so each one separates); runs of TABs and TABs at either end give no item. 0, or -1
// (traced; nothing is left of the new list) when an item is longer than 259 characters or memory runs
// out.
int Config_SplitFolders(const Config_Key &structKey, char *pcharValue, Config_SharedFolder **ppstructList) {
    *ppstructList = nullptr;
    char *pcharItem = pcharValue;
    while (*pcharItem != '\0') {
        char *pcharSeparator = strchr(pcharItem, D_CHAR_CONFIG_FOLDER_SEPARATOR);
        if (pcharSeparator != nullptr) *pcharSeparator = '\0';
        size_t sizeItem = strlen(pcharItem);
        if (sizeItem >= static_cast<size_t>(D_LONG_CONFIG_FOLDERPATH_SIZE)) {
            LOG_TRACEF("設定値が不正です(フォルダパス長オーバ, SECTION=%s, KEY=%s)", structKey.pcharSection,
                       structKey.pcharKey);
            Config_ReleaseSharedFolderList(ppstructList);
            return -1;
        }
        if (sizeItem > 0 && Config_AppendSharedFolder(ppstructList, pcharItem) != 0) {
            Config_ReleaseSharedFolderList(ppstructList);
            return -1;
        }
        if (pcharSeparator == nullptr) break;
        pcharItem = pcharSeparator + 1;
    }
    return 0;
}

// FOLDERS: TAB-separated paths; empty is an empty list; a value that fills the buffer fails.
int Config_LoadFolders(const Config_Key &structKey, char *pcharValue, long longCount) {
    if (longCount >= D_LONG_CONFIG_VALUE_BUFFER - 1) {
        return Config_FailKey(structKey, pcharValue, "バッファ不足で読み込めません(");
    }
    if (longCount == 0) {
        LOG_TRACEF("設定値無し(SECTION=%s, KEY=%s)", structKey.pcharSection, structKey.pcharKey);
        return 0;
    }
    char charShown[D_LONG_CONFIG_VALUE_BUFFER];
    memcpy(charShown, pcharValue, static_cast<size_t>(longCount) + 1);
    if (Config_SplitFolders(structKey, pcharValue, &Config_Setting.pstructSharedFolderList) != 0) {
        return Config_FailKey(structKey, charShown, nullptr);
    }
    return 0;
}

// PASSWORD: up to 32 ASCII letters and digits.
int Config_LoadPassword(const Config_Key &structKey, const char *pcharValue) {
    long longRule = 0;
    if (Config_CheckPassword(pcharValue, &longRule) != 0) {
        return Config_FailKey(structKey, pcharValue,
                              longRule == D_LONG_CONFIG_RULE_TOO_LONG ? "設定値が不正です(文字列長オーバ, "
                                                                      : "設定値が不正です(文字種不正, ");
    }
    size_t sizeLength = strlen(pcharValue);
    memcpy(Config_Setting.charCryptPassword, pcharValue, sizeLength + 1);
    LOG_TRACEF("パスワード設定(%lu文字)", static_cast<unsigned long>(sizeLength));
    return 0;
}

// ADDRESS: exactly "a.b.c.d". Octets that read as numbers are stored before their ranges are checked.
int Config_LoadAddress(const Config_Key &structKey, const char *pcharValue) {
    if (Config_ReadAddress(pcharValue, Config_Setting.longIpAddress) != 0 ||
        Config_CheckAddress(Config_Setting.longIpAddress) != 0) {
        return Config_FailKey(structKey, pcharValue, "設定値が不正です(");
    }
    return 0;
}

int Config_CheckRange(const Config_Key &structKey, long longValue) {
    return (longValue < structKey.longMinimum || longValue > structKey.longMaximum) ? -1 : 0;
}

// NUMBER: one whole number in the key's range. A field of the record holds the number before its range
// is checked; a switch outside the record only ever a number that passed.
int Config_LoadNumber(const Config_Key &structKey, const char *pcharValue) {
    long longValue = 0;
    bool boolRead = Config_ReadNumber(pcharValue, &longValue) == 0;
    if (boolRead && structKey.plongField != nullptr) *structKey.plongField = longValue;
    if (!boolRead || Config_CheckRange(structKey, longValue) != 0) {
        return Config_FailKey(structKey, pcharValue, "設定値が不正です(");
    }
    Config_SetNumber(&structKey, longValue);
    return 0;
}

// One key of the table: absent fails, unless the key is OPTIONAL (then it takes its default); empty
// keeps what the record has when the key says so, is an empty list of folders, and fails otherwise.
int Config_LoadKey(const Config_Key &structKey, char *pcharValue) {
    long longCount = Config_ReadValue(structKey, pcharValue);
    if (longCount < 0 && (structKey.longFlags & D_LONG_CONFIG_KEY_OPTIONAL) != 0) {
        Config_SetNumber(&structKey, strtol(structKey.pcharDefault, nullptr, 10));
        return 0;
    }
    if (longCount < 0) return Config_FailKey(structKey, nullptr, "設定が見つかりません(");
    if (structKey.longKind == D_LONG_CONFIG_KIND_FOLDERS) return Config_LoadFolders(structKey, pcharValue, longCount);
    if (longCount == 0 && (structKey.longFlags & D_LONG_CONFIG_KEY_EMPTY_KEEPS) != 0) {
        LOG_TRACEF("設定値無し(SECTION=%s, KEY=%s)", structKey.pcharSection, structKey.pcharKey);
        return 0;
    }
    if (longCount == 0) {
        LOG_TRACEF("設定値が空です(SECTION=%s, KEY=%s)", structKey.pcharSection, structKey.pcharKey);
        return Config_FailKey(structKey, pcharValue, nullptr);
    }
    switch (structKey.longKind) {
    case D_LONG_CONFIG_KIND_PASSWORD:
        return Config_LoadPassword(structKey, pcharValue);
    case D_LONG_CONFIG_KIND_ADDRESS:
        return Config_LoadAddress(structKey, pcharValue);
    default:
        return Config_LoadNumber(structKey, pcharValue);
    }
}

// The load, with the lock held.
int Config_LoadSettingLocked(void) {
    Config_ReleaseSharedFolderList(&Config_Setting.pstructSharedFolderList);
    structConfigLoadFailure.pstructKey = nullptr;
    char charValue[D_LONG_CONFIG_VALUE_BUFFER];
    for (const Config_Key &structKey : structConfigKeys) {
        if (Config_LoadKey(structKey, charValue) != 0) return -1;
    }
    return 0;
}

// Results of the save's preparation.
constexpr long D_LONG_CONFIG_SAVE_READY = 0;
constexpr long D_LONG_CONFIG_SAVE_INVALID = 1;
constexpr long D_LONG_CONFIG_SAVE_UNWRITABLE = 2;

// 0 when the record's value of the key is one that the loader takes back as it is; -1 (traced) otherwise.
int Config_CheckKey(const Config_Key &structKey) {
    long longRule = 0;
    long longIndex = 0;
    switch (structKey.longKind) {
    case D_LONG_CONFIG_KIND_FOLDERS:
        if (Config_CheckFolderList(Config_Setting.pstructSharedFolderList, &longRule, &longIndex) == 0) return 0;
        LOG_TRACEF("保存できない共有フォルダです(%ld番目, 理由=%ld)", longIndex + 1, longRule);
        return -1;
    case D_LONG_CONFIG_KIND_PASSWORD:
        if (Config_CheckPassword(Config_Setting.charCryptPassword, nullptr) == 0) return 0;
        break;
    case D_LONG_CONFIG_KIND_ADDRESS:
        if (Config_CheckAddress(Config_Setting.longIpAddress) == 0) return 0;
        break;
    default:
        if (Config_CheckRange(structKey, Config_GetNumber(&structKey)) == 0) return 0;
        break;
    }
    LOG_TRACEF("設定値が範囲外です(KEY=%s)", structKey.pcharKey);
    return -1;
}

// The record's value of the key as config.ini holds it. The folder list is joined with TABs (its check
// has proved that it fits).
void Config_FormatKey(const Config_Key &structKey, char *pcharValue, size_t sizeValue) {
    switch (structKey.longKind) {
    case D_LONG_CONFIG_KIND_FOLDERS: {
        size_t sizeJoined = 0;
        pcharValue[0] = '\0';
        for (const Config_SharedFolder *pstructEntry = Config_Setting.pstructSharedFolderList; pstructEntry != nullptr;
             pstructEntry = pstructEntry->pstructNext) {
            size_t sizePath = strlen(pstructEntry->pcharFolderPath);
            if (sizeJoined + (sizeJoined > 0 ? 1 : 0) + sizePath >= sizeValue) break;
            if (sizeJoined > 0) pcharValue[sizeJoined++] = D_CHAR_CONFIG_FOLDER_SEPARATOR;
            memcpy(pcharValue + sizeJoined, pstructEntry->pcharFolderPath, sizePath);
            sizeJoined += sizePath;
            pcharValue[sizeJoined] = '\0';
        }
        break;
    }
    case D_LONG_CONFIG_KIND_PASSWORD:
        snprintf(pcharValue, sizeValue, "%s", Config_Setting.charCryptPassword);
        break;
    case D_LONG_CONFIG_KIND_ADDRESS:
        snprintf(pcharValue, sizeValue, "%ld.%ld.%ld.%ld", Config_Setting.longIpAddress[0],
                 Config_Setting.longIpAddress[1], Config_Setting.longIpAddress[2], Config_Setting.longIpAddress[3]);
        break;
    default:
        snprintf(pcharValue, sizeValue, "%ld", Config_GetNumber(&structKey));
        break;
    }
}

// Writes one key. An OPTIONAL key at its default is written only when the file has its line already, so
// that the default file stays as it is. 0, or -1 (traced).
int Config_SaveKey(const Config_Key &structKey) {
    char charValue[D_LONG_CONFIG_VALUE_BUFFER];
    Config_FormatKey(structKey, charValue, sizeof(charValue));
    if ((structKey.longFlags & D_LONG_CONFIG_KEY_OPTIONAL) != 0 && strcmp(charValue, structKey.pcharDefault) == 0) {
        char charPresent[D_LONG_CONFIG_VALUE_BUFFER];
        if (Config_ReadValue(structKey, charPresent) < 0) return 0;
    }
    if (Platform_WritePrivateProfileString(structKey.pcharSection, structKey.pcharKey, charValue,
                                           Config_Setting.charConfigFilePath) != 0) {
        LOG_TRACEF("WritePrivateProfileString 異常終了(SECTION=%s, KEY=%s)", structKey.pcharSection,
                   structKey.pcharKey);
        return -1;
    }
    return 0;
}

// Checks the record against the loader's rules and writes it, with the lock held.
long Config_SaveSettingLocked(void) {
    // Only what the loader takes back as it is: the same rules as the settings sheet.
    for (const Config_Key &structKey : structConfigKeys) {
        if (Config_CheckKey(structKey) != 0) return D_LONG_CONFIG_SAVE_INVALID;
    }
    // Proves that the file can be written (and creates it when missing).
    FILE *pfileConfig = Platform_OpenFile(Config_Setting.charConfigFilePath, "a+");
    if (pfileConfig == nullptr) {
        LOG_TRACE("外部処理が異常終了しました( fopen )");
        return D_LONG_CONFIG_SAVE_UNWRITABLE;
    }
    fclose(pfileConfig);
    long longResult = D_LONG_CONFIG_SAVE_READY;
    for (const Config_Key &structKey : structConfigKeys) {
        if (Config_SaveKey(structKey) != 0) longResult = D_LONG_CONFIG_SAVE_UNWRITABLE;
    }
    return longResult;
}

// Writes the default file, each line ended by CR LF: the head, then each section with its comment and
// the keys that the default file names, each below its comment. 0, or -1 when a line could not be written.
int Config_WriteDefaultLines(FILE *pfileConfig) {
    bool boolFailed = false;
    auto WriteLine = [&](const char *pcharLine) {
        if (fputs(pcharLine, pfileConfig) < 0 || fputs("\r\n", pfileConfig) < 0) boolFailed = true;
    };
    for (const char *pcharLine : D_PCHAR_CONFIG_DEFAULT_HEAD) WriteLine(pcharLine);
    for (const auto &structSection : structConfigSections) {
        WriteLine(structSection.pcharComment);
        if (fprintf(pfileConfig, "[%s]", structSection.pcharName) < 0) boolFailed = true;
        WriteLine("");
        for (const Config_Key &structKey : structConfigKeys) {
            if (structKey.pcharComment == nullptr || strcmp(structKey.pcharSection, structSection.pcharName) != 0) {
                continue;
            }
            WriteLine(structKey.pcharComment);
            if (fprintf(pfileConfig, "%s=", structKey.pcharKey) < 0) boolFailed = true;
            WriteLine(structKey.pcharDefault);
        }
        for (long longBlank = 0; longBlank < structSection.longBlankLines; ++longBlank) WriteLine("");
    }
    return boolFailed ? -1 : 0;
}

// Clears a notice, where the caller wants one.
void Config_ClearNotice(Config_Notice *pstructNotice) {
    if (pstructNotice == nullptr) return;
    pstructNotice->longCreated = 0;
    pstructNotice->longCode = D_LONG_CONFIG_NOTICE_NONE;
    pstructNotice->pstructKey = nullptr;
    pstructNotice->longMissing = 0;
    pstructNotice->charValue[0] = '\0';
    pstructNotice->charPath[0] = '\0';
    pstructNotice->ulongError = 0;
}

// Sets a notice's code, and the path and the system error that go with it; always -1 unless it is no
// failure (DELETED, NOTHING_TO_DELETE: 0).
int Config_Tell(Config_Notice *pstructNotice, long longCode, const char *pcharPath, unsigned long ulongError) {
    if (pstructNotice != nullptr) {
        pstructNotice->longCode = longCode;
        snprintf(pstructNotice->charPath, sizeof(pstructNotice->charPath), "%s", pcharPath != nullptr ? pcharPath : "");
        pstructNotice->ulongError = ulongError;
    }
    return (longCode == D_LONG_CONFIG_NOTICE_DELETED || longCode == D_LONG_CONFIG_NOTICE_NOTHING_TO_DELETE) ? 0 : -1;
}

// Reads the access key from access.key. 0, or -1 when the file is missing or holds no key.
int Config_ReadAccessKeyFile(const char *pcharPath, unsigned char *pucharKey) {
    FILE *pfileKey = Platform_OpenFile(pcharPath, "rb");
    if (pfileKey == nullptr) {
        LOG_TRACE("アクセスキーファイル無し");
        return -1;
    }
    char charText[D_LONG_CONFIG_ACCESSKEY_FILE_SIZE + 1];
    size_t sizeRead = fread(charText, 1, D_LONG_CONFIG_ACCESSKEY_FILE_SIZE, pfileKey);
    fclose(pfileKey);
    charText[sizeRead] = '\0';
    // One line: the key, then at most a line end.
    while (sizeRead > 0 && (charText[sizeRead - 1] == '\n' || charText[sizeRead - 1] == '\r')) charText[--sizeRead] = '\0';
    if (Crypt_DecodeAccessKey(charText, pucharKey) != 0) {
        LOG_TRACEF("アクセスキーファイルが不正です(%lu バイト)", static_cast<unsigned long>(sizeRead));
        memset(charText, 0, sizeof(charText));
        return -1;
    }
    memset(charText, 0, sizeof(charText));
    return 0;
}

// Puts the key in place of the record's, under the lock.
void Config_StoreAccessKey(const unsigned char *pucharKey) {
    std::lock_guard<std::mutex> lockSetting(mutexConfigSetting);
    memcpy(ucharConfigAccessKey, pucharKey, sizeof(ucharConfigAccessKey));
    boolConfigAccessKey = true;
}

}  // namespace

int Config_Initialize(Config_Notice *pstructNotice) {
    int intResult = -1;
    LOG_SCOPE(intResult);
    Config_ClearNotice(pstructNotice);
    if (Config_ComposeFilePath(D_PCHAR_CONFIG_FILE_NAME, Config_Setting.charConfigFilePath,
                               sizeof(Config_Setting.charConfigFilePath)) != 0 ||
        Config_ComposeFilePath(D_PCHAR_CONFIG_HELP_FILE_NAME, Config_Setting.charHelpFilePath,
                               sizeof(Config_Setting.charHelpFilePath)) != 0) {
        return intResult;
    }
    LOG_TRACEF("設定ファイル: %s", Config_Setting.charConfigFilePath);

    if (Platform_FindFile(Config_Setting.charConfigFilePath) != 0) {
        LOG_TRACE("設定ファイル無し");
        if (pstructNotice != nullptr) pstructNotice->longCreated = 1;
        if (Config_Create_DefaultIniFile() != 0) {
            // Most often the executable lies in a folder that this user may not write to.
            Config_Tell(pstructNotice, D_LONG_CONFIG_NOTICE_CREATE_FAILED, Config_Setting.charConfigFilePath,
                        ulongConfigCreateError);
            return intResult;
        }
    }

    if (Config_LoadSetting() != 0) {
        if (pstructNotice != nullptr) Config_GetLoadFailure(pstructNotice);
        return intResult;
    }
    // Without a key only the sealed commands are refused; the program still starts.
    Config_LoadAccessKey();
    intResult = 0;
    return intResult;
}

int Config_Finalize(void) {
    int intResult = -1;
    LOG_SCOPE(intResult);
    Config_SharedFolder *pstructList = nullptr;
    {
        std::lock_guard<std::mutex> lockSetting(mutexConfigSetting);
        pstructList = Config_Setting.pstructSharedFolderList;
        Config_Setting.pstructSharedFolderList = nullptr;
    }
    Config_ReleaseSharedFolderList(&pstructList);
    intResult = 0;
    return intResult;
}

int Config_Create_DefaultIniFile(void) {
    int intResult = -1;
    LOG_SCOPE(intResult);
    // Binary mode with CR LF written out, so that the file is the same on every platform.
    FILE *pfileConfig = Platform_OpenFile(Config_Setting.charConfigFilePath, "wb");
    if (pfileConfig == nullptr) {
        ulongConfigCreateError = Platform_GetLastError();
        Log_TraceSystemFailure(__func__, __LINE__, "fopen", ulongConfigCreateError);
        return intResult;
    }
    bool boolFailed = Config_WriteDefaultLines(pfileConfig) != 0;
    if (fflush(pfileConfig) != 0) boolFailed = true;
    if (fclose(pfileConfig) != 0) boolFailed = true;
    if (boolFailed) {
        // A part of the file would fail the next start with a load error: it goes.
        ulongConfigCreateError = Platform_GetLastError();
        LOG_TRACE("デフォルト設定ファイルの書き込み異常");
        Platform_DeleteFile(Config_Setting.charConfigFilePath);
        return intResult;
    }
    intResult = 0;
    return intResult;
}

int Config_LoadSetting(void) {
    int intResult = -1;
    LOG_SCOPE(intResult);
    int intLoaded;
    {
        std::lock_guard<std::mutex> lockSetting(mutexConfigSetting);
        intLoaded = Config_LoadSettingLocked();
    }
    if (intLoaded != 0) return intResult;
    Log_SetAccessLogEnabled(Config_Setting.longEnableAccessLog);
    intResult = 0;
    return intResult;
}

int Config_GetLoadFailure(Config_Notice *pstructNotice) {
    Config_ClearNotice(pstructNotice);
    const Config_LoadFailure &structFailure = structConfigLoadFailure;
    if (structFailure.pstructKey == nullptr) return -1;
    pstructNotice->longCode = D_LONG_CONFIG_NOTICE_LOAD_FAILED;
    pstructNotice->pstructKey = structFailure.pstructKey;
    pstructNotice->longMissing = structFailure.boolMissing ? 1 : 0;
    memcpy(pstructNotice->charValue, structFailure.charValue, sizeof(pstructNotice->charValue));
    return 0;
}

int Config_SaveSetting(Config_Notice *pstructNotice) {
    int intResult = -1;
    LOG_SCOPE(intResult);
    Config_ClearNotice(pstructNotice);
    long longResult;
    {
        std::lock_guard<std::mutex> lockSetting(mutexConfigSetting);
        longResult = Config_SaveSettingLocked();
    }
    if (longResult != D_LONG_CONFIG_SAVE_READY) {
        Config_Tell(pstructNotice,
                    longResult == D_LONG_CONFIG_SAVE_INVALID ? D_LONG_CONFIG_NOTICE_SAVE_INVALID
                                                              : D_LONG_CONFIG_NOTICE_SAVE_UNWRITABLE,
                    nullptr, 0);
        return intResult;
    }
    intResult = 0;
    return intResult;
}

int Config_DeleteSettingFiles(Config_Notice *pstructNotice) {
    LOG_ENTER();
    Config_ClearNotice(pstructNotice);
    char charConfigFilePath[D_LONG_CONFIG_CONFIGFILEPATH_SIZE];
    if (Config_ComposeFilePath(D_PCHAR_CONFIG_FILE_NAME, charConfigFilePath, sizeof(charConfigFilePath)) != 0) {
        LOG_LEAVE_NG();
        return -1;
    }
    // The access key goes with the settings, whether or not there is a config.ini.
    char charAccessKeyPath[D_LONG_CONFIG_CONFIGFILEPATH_SIZE];
    if (Config_ComposeFilePath(D_PCHAR_CONFIG_ACCESSKEY_FILE_NAME, charAccessKeyPath, sizeof(charAccessKeyPath)) == 0 &&
        Platform_FindFile(charAccessKeyPath) == 0 && Platform_DeleteFile(charAccessKeyPath) != 0) {
        LOG_TRACE_FAILED_CALL("DeleteFile", Platform_GetLastError());
    }
    if (Platform_FindFile(charConfigFilePath) != 0) {
        LOG_TRACE("設定ファイル無し");
        LOG_LEAVE_OK();
        return Config_Tell(pstructNotice, D_LONG_CONFIG_NOTICE_NOTHING_TO_DELETE, charConfigFilePath, 0);
    }
    if (Platform_DeleteFile(charConfigFilePath) != 0) {
        unsigned long ulongError = Platform_GetLastError();
        Log_TraceSystemFailure(__func__, __LINE__, "DeleteFile", ulongError);
        LOG_LEAVE_NG();
        return Config_Tell(pstructNotice, D_LONG_CONFIG_NOTICE_DELETE_FAILED, charConfigFilePath, ulongError);
    }
    LOG_LEAVE_OK();
    return Config_Tell(pstructNotice, D_LONG_CONFIG_NOTICE_DELETED, charConfigFilePath, 0);
}

const Config_Key *Config_GetKeys(long *plongCount) {
    *plongCount = static_cast<long>(sizeof(structConfigKeys) / sizeof(structConfigKeys[0]));
    return structConfigKeys;
}

const Config_Key *Config_FindKey(const char *pcharKey) {
    for (const Config_Key &structKey : structConfigKeys) {
        if (strcmp(structKey.pcharKey, pcharKey) == 0) return &structKey;
    }
    return nullptr;
}

long Config_GetNumber(const Config_Key *pstructKey) {
    if (pstructKey->plongField != nullptr) return *pstructKey->plongField;
    if (pstructKey->patomiclongField != nullptr) return pstructKey->patomiclongField->load();
    return 0;
}

void Config_SetNumber(const Config_Key *pstructKey, long longValue) {
    if (pstructKey->plongField != nullptr) *pstructKey->plongField = longValue;
    if (pstructKey->patomiclongField != nullptr) pstructKey->patomiclongField->store(longValue);
}

int Config_LoadAccessKey(void) {
    int intResult = -1;
    LOG_SCOPE(intResult);
    char charPath[D_LONG_CONFIG_CONFIGFILEPATH_SIZE];
    unsigned char ucharKey[D_LONG_CRYPT_SEALED_KEY_LENGTH];
    if (Config_ComposeFilePath(D_PCHAR_CONFIG_ACCESSKEY_FILE_NAME, charPath, sizeof(charPath)) != 0) {
        return intResult;
    }
    if (Config_ReadAccessKeyFile(charPath, ucharKey) == 0) {
        Config_StoreAccessKey(ucharKey);
        memset(ucharKey, 0, sizeof(ucharKey));
        intResult = 0;
        return intResult;
    }
    if (Config_RotateAccessKey() != 0) {
        return intResult;
    }
    intResult = 0;
    return intResult;
}

int Config_RotateAccessKey(void) {
    int intResult = -1;
    LOG_SCOPE(intResult);
    char charPath[D_LONG_CONFIG_CONFIGFILEPATH_SIZE];
    unsigned char ucharKey[D_LONG_CRYPT_SEALED_KEY_LENGTH];
    char charLine[D_LONG_CRYPT_SEALED_KEYTEXT_LENGTH + 2];
    if (Config_ComposeFilePath(D_PCHAR_CONFIG_ACCESSKEY_FILE_NAME, charPath, sizeof(charPath)) != 0 ||
        Crypt_NewAccessKey(ucharKey) != 0 || Crypt_EncodeAccessKey(ucharKey, charLine, sizeof(charLine)) != 0) {
        return intResult;
    }
    charLine[D_LONG_CRYPT_SEALED_KEYTEXT_LENGTH] = '\n';
    int intWritten = Platform_WriteOwnerOnlyFile(charPath, reinterpret_cast<const unsigned char *>(charLine),
                                                 D_LONG_CRYPT_SEALED_KEYTEXT_LENGTH + 1);
    memset(charLine, 0, sizeof(charLine));
    if (intWritten != 0) {
        char charError[D_LONG_CONFIG_MESSAGE_SIZE];
        Platform_GetErrorText(Platform_GetLastError(), charError, sizeof(charError));
        LOG_TRACEF("アクセスキーファイルの書き込み異常(FormatMessage=%s)", charError);
        memset(ucharKey, 0, sizeof(ucharKey));
        return intResult;
    }
    Config_StoreAccessKey(ucharKey);
    memset(ucharKey, 0, sizeof(ucharKey));
    LOG_TRACE("アクセスキー作成");
    intResult = 0;
    return intResult;
}

int Config_CopyAccessKey(unsigned char *pucharKey) {
    if (pucharKey == nullptr) return -1;
    std::lock_guard<std::mutex> lockSetting(mutexConfigSetting);
    if (!boolConfigAccessKey) return -1;
    memcpy(pucharKey, ucharConfigAccessKey, sizeof(ucharConfigAccessKey));
    return 0;
}

int Config_CopyAccessKeyText(char *pcharText, size_t sizeText) {
    unsigned char ucharKey[D_LONG_CRYPT_SEALED_KEY_LENGTH];
    if (Config_CopyAccessKey(ucharKey) != 0) return -1;
    int intResult = Crypt_EncodeAccessKey(ucharKey, pcharText, sizeText);
    memset(ucharKey, 0, sizeof(ucharKey));
    return intResult;
}

int Config_AppendPairingKey(char *pcharAddress, size_t sizeAddress) {
    char charKey[D_LONG_CRYPT_SEALED_KEYTEXT_LENGTH + 1];
    size_t sizeUsed = strnlen(pcharAddress, sizeAddress);
    if (Config_CopyAccessKeyText(charKey, sizeof(charKey)) != 0 ||
        sizeUsed + strlen(D_PCHAR_CONFIG_PAIRING_MARK) + D_LONG_CRYPT_SEALED_KEYTEXT_LENGTH + 1 > sizeAddress) {
        return -1;
    }
    snprintf(pcharAddress + sizeUsed, sizeAddress - sizeUsed, "%s%s", D_PCHAR_CONFIG_PAIRING_MARK, charKey);
    memset(charKey, 0, sizeof(charKey));
    return 0;
}

long Config_GetAcceptLegacyCommands(void) { return atomiclongConfigAcceptLegacy.load(); }

void Config_SetAcceptLegacyCommands(long longAccept) { atomiclongConfigAcceptLegacy.store(longAccept); }

long Config_GetSealFileContents(void) { return atomiclongConfigSealFileContents.load(); }

void Config_SetSealFileContents(long longSeal) { atomiclongConfigSealFileContents.store(longSeal); }

long Config_ExamineSharedFolder(const char *pcharFolder) {
    Platform_FileStatus structStatus;
    if (Platform_GetFileStatus(pcharFolder, &structStatus) == 0 && structStatus.longDirectory != 0) {
        return D_LONG_CONFIG_FOLDER_USABLE;
    }
    return Text_LooksLikeUtf8(pcharFolder) ? D_LONG_CONFIG_FOLDER_UTF8_NAME : D_LONG_CONFIG_FOLDER_MISSING;
}

void Config_LockSetting(void) { mutexConfigSetting.lock(); }

void Config_UnlockSetting(void) { mutexConfigSetting.unlock(); }

int Config_CopyCryptPassword(char *pcharPassword, size_t sizePassword) {
    if (pcharPassword == nullptr || sizePassword == 0) return -1;
    std::lock_guard<std::mutex> lockSetting(mutexConfigSetting);
    size_t sizeLength = strnlen(Config_Setting.charCryptPassword, D_LONG_CONFIG_CRYPTPASSWORD_SIZE - 1);
    if (sizeLength + 1 > sizePassword) {
        pcharPassword[0] = '\0';
        return -1;
    }
    memcpy(pcharPassword, Config_Setting.charCryptPassword, sizeLength);
    pcharPassword[sizeLength] = '\0';
    return 0;
}

int Config_SetCryptPassword(const char *pcharPassword) {
    if (pcharPassword == nullptr) return -1;
    size_t sizeLength = strlen(pcharPassword);
    if (sizeLength > static_cast<size_t>(D_LONG_CONFIG_PASSWORD_MAX)) return -1;
    std::lock_guard<std::mutex> lockSetting(mutexConfigSetting);
    memcpy(Config_Setting.charCryptPassword, pcharPassword, sizeLength + 1);
    return 0;
}

int Config_CopySharedFolderList(Config_SharedFolder **ppstructList) {
    *ppstructList = nullptr;
    std::lock_guard<std::mutex> lockSetting(mutexConfigSetting);
    for (const Config_SharedFolder *pstructEntry = Config_Setting.pstructSharedFolderList; pstructEntry != nullptr;
         pstructEntry = pstructEntry->pstructNext) {
        if (Config_AppendSharedFolder(ppstructList, pstructEntry->pcharFolderPath) != 0) {
            Config_ReleaseSharedFolderList(ppstructList);
            return -1;
        }
    }
    return 0;
}

int Config_ReleaseSharedFolderList(Config_SharedFolder **ppstructList) {
    Config_SharedFolder *pstructEntry = *ppstructList;
    while (pstructEntry != nullptr) {
        Config_SharedFolder *pstructNext = pstructEntry->pstructNext;
        free(pstructEntry->pcharFolderPath);
        free(pstructEntry);
        pstructEntry = pstructNext;
    }
    *ppstructList = nullptr;
    return 0;
}

int Config_AppendSharedFolder(Config_SharedFolder **ppstructList, const char *pcharFolderPath) {
    const char *pcharPath = pcharFolderPath != nullptr ? pcharFolderPath : "";
    size_t sizeLength = strlen(pcharPath);
    Config_SharedFolder *pstructEntry = static_cast<Config_SharedFolder *>(calloc(1, sizeof(Config_SharedFolder)));
    if (pstructEntry == nullptr) {
        LOG_TRACE("calloc 異常終了");
        return -1;
    }
    pstructEntry->pcharFolderPath = static_cast<char *>(calloc(sizeLength + 1, 1));
    if (pstructEntry->pcharFolderPath == nullptr) {
        LOG_TRACE("calloc 異常終了");
        free(pstructEntry);
        return -1;
    }
    memcpy(pstructEntry->pcharFolderPath, pcharPath, sizeLength);
    Config_SharedFolder **ppstructTail = ppstructList;
    while (*ppstructTail != nullptr) ppstructTail = &(*ppstructTail)->pstructNext;
    *ppstructTail = pstructEntry;
    return 0;
}

int Config_ReplaceSharedFolderList(Config_SharedFolder *pstructList) {
    Config_SharedFolder *pstructOld = nullptr;
    {
        std::lock_guard<std::mutex> lockSetting(mutexConfigSetting);
        pstructOld = Config_Setting.pstructSharedFolderList;
        Config_Setting.pstructSharedFolderList = pstructList;
    }
    Config_ReleaseSharedFolderList(&pstructOld);
    return 0;
}

int Config_CheckPassword(const char *pcharPassword, long *plongRule) {
    size_t sizeLength = strnlen(pcharPassword, static_cast<size_t>(D_LONG_CONFIG_PASSWORD_MAX) + 1);
    if (sizeLength > static_cast<size_t>(D_LONG_CONFIG_PASSWORD_MAX)) {
        return Config_Broken(plongRule, D_LONG_CONFIG_RULE_TOO_LONG);
    }
    for (size_t sizeIndex = 0; sizeIndex < sizeLength; ++sizeIndex) {
        if (!Config_IsPasswordCharacter(pcharPassword[sizeIndex])) {
            return Config_Broken(plongRule, D_LONG_CONFIG_RULE_CHARACTER);
        }
    }
    return 0;
}

int Config_CheckAddress(const long plongAddress[4]) {
    for (int intIndex = 0; intIndex < 4; ++intIndex) {
        long longLimit = intIndex == 3 ? D_LONG_CONFIG_LAST_OCTET_MAX : D_LONG_CONFIG_OCTET_MAX;
        if (plongAddress[intIndex] < 0 || plongAddress[intIndex] > longLimit) return -1;
    }
    return 0;
}

int Config_CheckPort(long longPort) { return (longPort < 0 || longPort > D_LONG_CONFIG_PORT_MAX) ? -1 : 0; }

int Config_CheckSwitch(long longSwitch) { return (longSwitch == 0 || longSwitch == 1) ? 0 : -1; }

int Config_CheckFolder(const char *pcharFolder, long *plongRule) {
    size_t sizeLength = strnlen(pcharFolder, static_cast<size_t>(D_LONG_CONFIG_FOLDERPATH_SIZE));
    if (sizeLength == 0) return Config_Broken(plongRule, D_LONG_CONFIG_RULE_EMPTY);
    if (sizeLength >= static_cast<size_t>(D_LONG_CONFIG_FOLDERPATH_SIZE)) {
        return Config_Broken(plongRule, D_LONG_CONFIG_RULE_TOO_LONG);
    }
    // TAB would split the folder in two, a line break would end the key's line.
    if (strpbrk(pcharFolder, "\t\r\n") != nullptr) return Config_Broken(plongRule, D_LONG_CONFIG_RULE_CHARACTER);
    // Neither end is ever the second byte of a double-byte character when it is a blank.
    if (Config_IsBlank(static_cast<unsigned char>(pcharFolder[0])) ||
        Config_IsBlank(static_cast<unsigned char>(pcharFolder[sizeLength - 1]))) {
        return Config_Broken(plongRule, D_LONG_CONFIG_RULE_BLANK_AT_END);
    }
    return 0;
}

int Config_CheckFolderList(const Config_SharedFolder *pstructList, long *plongRule, long *plongIndex) {
    long longIndex = 0;
    size_t sizeJoined = 0;
    const char *pcharLast = nullptr;
    for (const Config_SharedFolder *pstructEntry = pstructList; pstructEntry != nullptr;
         pstructEntry = pstructEntry->pstructNext, ++longIndex) {
        if (plongIndex != nullptr) *plongIndex = longIndex;
        const char *pcharFolder = pstructEntry->pcharFolderPath != nullptr ? pstructEntry->pcharFolderPath : "";
        if (Config_CheckFolder(pcharFolder, plongRule) != 0) return -1;
        sizeJoined += (longIndex > 0 ? 1 : 0) + strlen(pcharFolder);
        pcharLast = pcharFolder;
    }
    if (plongIndex != nullptr) *plongIndex = longIndex;
    if (sizeJoined > static_cast<size_t>(D_LONG_CONFIG_FOLDERLIST_MAX)) {
        return Config_Broken(plongRule, D_LONG_CONFIG_RULE_TOO_LONG);
    }
    // The reader takes a pair of quotes round the whole value away.
    if (pcharLast != nullptr && sizeJoined >= 2 && pstructList->pcharFolderPath[0] == '"' &&
        pcharLast[strlen(pcharLast) - 1] == '"') {
        return Config_Broken(plongRule, D_LONG_CONFIG_RULE_QUOTED);
    }
    return 0;
}

int Config_IsSameFolder(const char *pcharLeft, const char *pcharRight, long longWindowsRules) {
    if (longWindowsRules == 0) return strcmp(pcharLeft, pcharRight) == 0 ? 1 : 0;
    for (;;) {
        unsigned char ucharLeft = static_cast<unsigned char>(*pcharLeft);
        unsigned char ucharRight = static_cast<unsigned char>(*pcharRight);
        if (Text_IsLeadByte(ucharLeft) && pcharLeft[1] != '\0') {
            // A double-byte character: both bytes as they are.
            if (ucharLeft != ucharRight || pcharLeft[1] != pcharRight[1]) return 0;
            pcharLeft += 2;
            pcharRight += 2;
            continue;
        }
        if (ucharLeft >= 'A' && ucharLeft <= 'Z') ucharLeft = static_cast<unsigned char>(ucharLeft - 'A' + 'a');
        if (ucharRight >= 'A' && ucharRight <= 'Z') ucharRight = static_cast<unsigned char>(ucharRight - 'A' + 'a');
        if (ucharLeft != ucharRight) return 0;
        if (ucharLeft == '\0') return 1;
        ++pcharLeft;
        ++pcharRight;
    }
}

int Config_ReadNumber(const char *pcharText, long *plongNumber) {
    const char *pcharAt = pcharText;
    long longNumber = 0;
    if (Config_ReadNumberAt(&pcharAt, &longNumber) != 0 || *pcharAt != '\0') return -1;
    *plongNumber = longNumber;
    return 0;
}

int Config_ReadAddress(const char *pcharText, long plongAddress[4]) {
    long longOctets[4];
    const char *pcharAt = pcharText;
    for (int intIndex = 0; intIndex < 4; ++intIndex) {
        if (intIndex > 0 && *pcharAt++ != '.') return -1;
        if (Config_ReadNumberAt(&pcharAt, &longOctets[intIndex]) != 0) return -1;
    }
    if (*pcharAt != '\0') return -1;
    memcpy(plongAddress, longOctets, sizeof(longOctets));
    return 0;
}
