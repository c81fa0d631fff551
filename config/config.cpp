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
constexpr const char *D_PCHAR_CONFIG_KEY_SHARED_FOLDERS = "SHARED_FOLDERS";
constexpr const char *D_PCHAR_CONFIG_KEY_CRYPT_PASSWORD = "CRYPT_PASSWORD";
constexpr const char *D_PCHAR_CONFIG_KEY_IPADDRESS = "IPADDRESS_FOR_ACCEPT";
constexpr const char *D_PCHAR_CONFIG_KEY_PORT_NUMBER = "PORT_NUMBER_FOR_ACCEPT";
constexpr const char *D_PCHAR_CONFIG_KEY_SERVER_AUTO_START = "SERVER_AUTO_START";
constexpr const char *D_PCHAR_CONFIG_KEY_ENABLE_ACCESSLOG = "ENABLE_ACCESSLOG";
constexpr const char *D_PCHAR_CONFIG_KEY_ACCEPT_LEGACY = "ACCEPT_LEGACY_COMMANDS";
constexpr const char *D_PCHAR_CONFIG_KEY_SEAL_FILE_CONTENTS = "SEAL_FILE_CONTENTS";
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
// Message-box texts: a string-table text, and a text composed of several.
constexpr long D_LONG_CONFIG_MESSAGE_SIZE = 256;
constexpr long D_LONG_CONFIG_LONGMESSAGE_SIZE = 1024;
// How much of a refused value the load error shows; a longer one is cut and marked.
constexpr size_t D_SIZE_CONFIG_SHOWN_VALUE = 64;
constexpr const char *D_PCHAR_CONFIG_CUT_MARK = "...";

// The default config.ini, one line each, without line ends.
const char *const D_PCHAR_CONFIG_DEFAULT_LINES[] = {
    "; ----------",
    "; Config.ini",
    "; ----------",
    "",
    "; ファイル転送に関する設定",
    "[DOWNLOAD_SETTING]",
    "; 外部公開用フォルダ",
    "SHARED_FOLDERS=",
    "; 通信データ暗号化パスワード",
    "CRYPT_PASSWORD=tarimuso",
    "",
    "",
    "; サーバ機能に関する設定",
    "[SERVER_SETTING]",
    "; 外部公開用IPアドレス",
    "IPADDRESS_FOR_ACCEPT=127.0.0.1",
    "; 外部公開用ポート番号",
    "PORT_NUMBER_FOR_ACCEPT=8080",
    "; アプリ起動時に自動起動(0:OFF、1:ON)",
    "SERVER_AUTO_START=1",
    "; アクセスログを出力する(0:OFF、1:ON)",
    "ENABLE_ACCESSLOG=1",
    "",
};

// Guards the password and the shared-folder list against the copies that the server's connections take.
std::mutex mutexConfigSetting;
// The access key (under mutexConfigSetting) and the legacy switch; neither is in the record, so that a
// record cleared to zero still means "no key" and "legacy accepted".
unsigned char ucharConfigAccessKey[D_LONG_CRYPT_SEALED_KEY_LENGTH];
bool boolConfigAccessKey = false;
std::atomic<long> atomiclongConfigAcceptLegacy{1};
std::atomic<long> atomiclongConfigSealFileContents{0};

// The system's error code of the last failed creation of the default file.
unsigned long ulongConfigCreateError = 0;

// A string-table text into the buffer; traced and empty when there is none.
void Config_LoadString(unsigned int uintId, char *pcharText, size_t sizeText) {
    if (Platform_LoadString(uintId, pcharText, sizeText) != 0) {
        LOG_TRACEF("LoadString 異常終了(ID=%u)", uintId);
        pcharText[0] = '\0';
    }
}

// Shows a message box whose caption comes from the string table, with the given text.
void Config_ShowComposedMessage(unsigned int uintCaptionId, const char *pcharText, long longIcon) {
    char charCaption[D_LONG_CONFIG_MESSAGE_SIZE];
    Config_LoadString(uintCaptionId, charCaption, sizeof(charCaption));
    LOG_TRACE("MessageBox 呼び出し");
    Platform_ShowMessage(charCaption, pcharText, longIcon);
}

// Shows a message box whose caption and text come from the string table.
void Config_ShowMessage(unsigned int uintCaptionId, unsigned int uintTextId, long longIcon) {
    char charText[D_LONG_CONFIG_MESSAGE_SIZE];
    Config_LoadString(uintTextId, charText, sizeof(charText));
    Config_ShowComposedMessage(uintCaptionId, charText, longIcon);
}

// Shows a message box whose text is a string-table format filled with a path and the system's text for
// an error code.
void Config_ShowFileError(unsigned int uintCaptionId, unsigned int uintFormatId, const char *pcharPath,
                          unsigned long ulongError) {
    char charFormat[D_LONG_CONFIG_MESSAGE_SIZE];
    char charSystem[D_LONG_CONFIG_MESSAGE_SIZE];
    char charText[D_LONG_CONFIG_LONGMESSAGE_SIZE];
    Config_LoadString(uintFormatId, charFormat, sizeof(charFormat));
    Platform_GetErrorText(ulongError, charSystem, sizeof(charSystem));
    Text_Format(charText, sizeof(charText), charFormat, pcharPath, charSystem);
    Config_ShowComposedMessage(uintCaptionId, charText, D_LONG_PLATFORM_NOTICE_ERROR);
}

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

// What the last failed load found, for Config_DescribeLoadError: the key (nullptr when the load did not
// fail on a key), whether it was missing, and its value as read.
struct Config_LoadFailure {
    const char *pcharSection;
    const char *pcharKey;
    bool boolMissing;
    char charValue[D_LONG_CONFIG_VALUE_BUFFER];
};
Config_LoadFailure structConfigLoadFailure;

// Records the failing key (pcharValue nullptr: missing) and traces the reason, which opens the trace's
// parenthesis ("設定値が不正です("); always -1, the load's result.
int Config_FailKey(const char *pcharSection, const char *pcharKey, const char *pcharValue, const char *pcharReason) {
    structConfigLoadFailure.pcharSection = pcharSection;
    structConfigLoadFailure.pcharKey = pcharKey;
    structConfigLoadFailure.boolMissing = pcharValue == nullptr;
    snprintf(structConfigLoadFailure.charValue, sizeof(structConfigLoadFailure.charValue), "%s",
             pcharValue != nullptr ? pcharValue : "");
    if (pcharReason != nullptr) LOG_TRACEF("%sSECTION=%s, KEY=%s)", pcharReason, pcharSection, pcharKey);
    return -1;
}

// Reads one key of config.ini into a buffer of D_LONG_CONFIG_VALUE_BUFFER bytes. Returns the count of
// the reader, or -1 (traced and recorded) when the key is missing.
long Config_ReadValue(const char *pcharSection, const char *pcharKey, char *pcharValue) {
    LOG_TRACE("GetPrivateProfileString 呼び出し");
    long longCount = Platform_GetPrivateProfileString(pcharSection, pcharKey, D_PCHAR_CONFIG_MISSING_VALUE, pcharValue,
                                                      D_LONG_CONFIG_VALUE_BUFFER, Config_Setting.charConfigFilePath);
    if (strcmp(pcharValue, D_PCHAR_CONFIG_MISSING_VALUE) == 0) {
        return Config_FailKey(pcharSection, pcharKey, nullptr, "設定が見つかりません(");
    }
    return longCount;
}

// Splits the value into a new list at every TAB byte (a TAB is never the second byte of a double-byte
// character, so each one separates); runs of TABs and TABs at either end give no item. 0, or -1
// (traced; nothing is left of the new list) when an item is longer than 259 characters or memory runs
// out.
int Config_SplitFolders(char *pcharValue, Config_SharedFolder **ppstructList) {
    *ppstructList = nullptr;
    char *pcharItem = pcharValue;
    while (*pcharItem != '\0') {
        char *pcharSeparator = strchr(pcharItem, D_CHAR_CONFIG_FOLDER_SEPARATOR);
        if (pcharSeparator != nullptr) *pcharSeparator = '\0';
        size_t sizeItem = strlen(pcharItem);
        if (sizeItem >= static_cast<size_t>(D_LONG_CONFIG_FOLDERPATH_SIZE)) {
            LOG_TRACEF("設定値が不正です(フォルダパス長オーバ, SECTION=%s, KEY=%s)", D_PCHAR_CONFIG_SECTION_DOWNLOAD,
                       D_PCHAR_CONFIG_KEY_SHARED_FOLDERS);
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

// SHARED_FOLDERS: TAB-separated paths; empty is an empty list; a value that fills the buffer fails.
int Config_LoadFolders(char *pcharValue) {
    long longCount = Config_ReadValue(D_PCHAR_CONFIG_SECTION_DOWNLOAD, D_PCHAR_CONFIG_KEY_SHARED_FOLDERS, pcharValue);
    if (longCount < 0) return -1;
    if (longCount >= D_LONG_CONFIG_VALUE_BUFFER - 1) {
        return Config_FailKey(D_PCHAR_CONFIG_SECTION_DOWNLOAD, D_PCHAR_CONFIG_KEY_SHARED_FOLDERS, pcharValue,
                              "バッファ不足で読み込めません(");
    }
    if (longCount == 0) {
        LOG_TRACEF("設定値無し(SECTION=%s, KEY=%s)", D_PCHAR_CONFIG_SECTION_DOWNLOAD, D_PCHAR_CONFIG_KEY_SHARED_FOLDERS);
        return 0;
    }
    char charShown[D_LONG_CONFIG_VALUE_BUFFER];
    memcpy(charShown, pcharValue, static_cast<size_t>(longCount) + 1);
    if (Config_SplitFolders(pcharValue, &Config_Setting.pstructSharedFolderList) != 0) {
        return Config_FailKey(D_PCHAR_CONFIG_SECTION_DOWNLOAD, D_PCHAR_CONFIG_KEY_SHARED_FOLDERS, charShown, nullptr);
    }
    return 0;
}

// CRYPT_PASSWORD: up to 32 ASCII letters and digits; empty keeps the password.
int Config_LoadPassword(char *pcharValue) {
    long longCount = Config_ReadValue(D_PCHAR_CONFIG_SECTION_DOWNLOAD, D_PCHAR_CONFIG_KEY_CRYPT_PASSWORD, pcharValue);
    if (longCount < 0) return -1;
    if (longCount == 0) {
        LOG_TRACEF("設定値無し(SECTION=%s, KEY=%s)", D_PCHAR_CONFIG_SECTION_DOWNLOAD, D_PCHAR_CONFIG_KEY_CRYPT_PASSWORD);
        return 0;
    }
    long longRule = 0;
    if (Config_CheckPassword(pcharValue, &longRule) != 0) {
        return Config_FailKey(D_PCHAR_CONFIG_SECTION_DOWNLOAD, D_PCHAR_CONFIG_KEY_CRYPT_PASSWORD, pcharValue,
                              longRule == D_LONG_CONFIG_RULE_TOO_LONG ? "設定値が不正です(文字列長オーバ, "
                                                                      : "設定値が不正です(文字種不正, ");
    }
    size_t sizeLength = strlen(pcharValue);
    memcpy(Config_Setting.charCryptPassword, pcharValue, sizeLength + 1);
    LOG_TRACEF("パスワード設定(%lu文字)", static_cast<unsigned long>(sizeLength));
    return 0;
}

// IPADDRESS_FOR_ACCEPT: exactly "a.b.c.d"; empty keeps the address. Octets that read as numbers are
// stored before their ranges are checked.
int Config_LoadAddress(char *pcharValue) {
    long longCount = Config_ReadValue(D_PCHAR_CONFIG_SECTION_SERVER, D_PCHAR_CONFIG_KEY_IPADDRESS, pcharValue);
    if (longCount < 0) return -1;
    if (longCount == 0) {
        LOG_TRACEF("設定値無し(SECTION=%s, KEY=%s)", D_PCHAR_CONFIG_SECTION_SERVER, D_PCHAR_CONFIG_KEY_IPADDRESS);
        return 0;
    }
    if (Config_ReadAddress(pcharValue, Config_Setting.longIpAddress) != 0 ||
        Config_CheckAddress(Config_Setting.longIpAddress) != 0) {
        return Config_FailKey(D_PCHAR_CONFIG_SECTION_SERVER, D_PCHAR_CONFIG_KEY_IPADDRESS, pcharValue,
                              "設定値が不正です(");
    }
    return 0;
}

// PORT_NUMBER_FOR_ACCEPT, SERVER_AUTO_START and ENABLE_ACCESSLOG: one whole number, stored before its
// range is checked. An empty port keeps the port; an empty switch fails.
int Config_LoadNumber(const char *pcharKey, long *plongField, int (*pfnCheck)(long), char *pcharValue) {
    long longCount = Config_ReadValue(D_PCHAR_CONFIG_SECTION_SERVER, pcharKey, pcharValue);
    if (longCount < 0) return -1;
    if (longCount == 0 && plongField == &Config_Setting.longPortNumber) {
        LOG_TRACEF("設定値無し(SECTION=%s, KEY=%s)", D_PCHAR_CONFIG_SECTION_SERVER, pcharKey);
        return 0;
    }
    if (longCount == 0) {
        LOG_TRACE("GetPrivateProfileString 異常終了");
        return Config_FailKey(D_PCHAR_CONFIG_SECTION_SERVER, pcharKey, pcharValue, nullptr);
    }
    if (Config_ReadNumber(pcharValue, plongField) != 0 || pfnCheck(*plongField) != 0) {
        return Config_FailKey(D_PCHAR_CONFIG_SECTION_SERVER, pcharKey, pcharValue, "設定値が不正です(");
    }
    return 0;
}

// The switches of [SERVER_SETTING] that the default file does not name: each has its value when absent.
struct Config_OptionalSwitch {
    const char *pcharKey;
    long longAbsent;
    std::atomic<long> *patomiclongValue;
};
const Config_OptionalSwitch structConfigOptionalSwitches[] = {
    {D_PCHAR_CONFIG_KEY_ACCEPT_LEGACY, 1, &atomiclongConfigAcceptLegacy},
    {D_PCHAR_CONFIG_KEY_SEAL_FILE_CONTENTS, 0, &atomiclongConfigSealFileContents},
};

// An optional switch: absent is its default; otherwise a switch, and an empty value fails like any switch.
int Config_LoadOptionalSwitch(const Config_OptionalSwitch &structSwitch, char *pcharValue) {
    Platform_GetPrivateProfileString(D_PCHAR_CONFIG_SECTION_SERVER, structSwitch.pcharKey, D_PCHAR_CONFIG_MISSING_VALUE,
                                     pcharValue, D_LONG_CONFIG_VALUE_BUFFER, Config_Setting.charConfigFilePath);
    long longValue = structSwitch.longAbsent;
    if (strcmp(pcharValue, D_PCHAR_CONFIG_MISSING_VALUE) != 0 &&
        (Config_ReadNumber(pcharValue, &longValue) != 0 || Config_CheckSwitch(longValue) != 0)) {
        return Config_FailKey(D_PCHAR_CONFIG_SECTION_SERVER, structSwitch.pcharKey, pcharValue, "設定値が不正です(");
    }
    structSwitch.patomiclongValue->store(longValue);
    return 0;
}

int Config_LoadOptionalSwitches(char *pcharValue) {
    for (const Config_OptionalSwitch &structSwitch : structConfigOptionalSwitches) {
        if (Config_LoadOptionalSwitch(structSwitch, pcharValue) != 0) return -1;
    }
    return 0;
}

// Writes the optional switches: each one when it is not its default, or when the file has its line
// already; a default stays implicit, so the default file stays as it is. 0, or -1 (traced).
int Config_SaveOptionalSwitches(void) {
    for (const Config_OptionalSwitch &structSwitch : structConfigOptionalSwitches) {
        long longValue = structSwitch.patomiclongValue->load();
        char charPresent[D_LONG_CONFIG_VALUE_BUFFER];
        Platform_GetPrivateProfileString(D_PCHAR_CONFIG_SECTION_SERVER, structSwitch.pcharKey,
                                         D_PCHAR_CONFIG_MISSING_VALUE, charPresent, sizeof(charPresent),
                                         Config_Setting.charConfigFilePath);
        if (longValue == structSwitch.longAbsent && strcmp(charPresent, D_PCHAR_CONFIG_MISSING_VALUE) == 0) continue;
        char charValue[16];
        snprintf(charValue, sizeof(charValue), "%ld", longValue);
        if (Platform_WritePrivateProfileString(D_PCHAR_CONFIG_SECTION_SERVER, structSwitch.pcharKey, charValue,
                                               Config_Setting.charConfigFilePath) != 0) {
            LOG_TRACEF("WritePrivateProfileString 異常終了(SECTION=%s, KEY=%s)", D_PCHAR_CONFIG_SECTION_SERVER,
                       structSwitch.pcharKey);
            return -1;
        }
    }
    return 0;
}

// The load, with the lock held.
int Config_LoadSettingLocked(void) {
    Config_ReleaseSharedFolderList(&Config_Setting.pstructSharedFolderList);
    structConfigLoadFailure.pcharKey = nullptr;
    char charValue[D_LONG_CONFIG_VALUE_BUFFER];
    if (Config_LoadFolders(charValue) != 0 || Config_LoadPassword(charValue) != 0 ||
        Config_LoadAddress(charValue) != 0 ||
        Config_LoadNumber(D_PCHAR_CONFIG_KEY_PORT_NUMBER, &Config_Setting.longPortNumber, Config_CheckPort,
                          charValue) != 0 ||
        Config_LoadNumber(D_PCHAR_CONFIG_KEY_SERVER_AUTO_START, &Config_Setting.longServerAutoStart,
                          Config_CheckSwitch, charValue) != 0 ||
        Config_LoadNumber(D_PCHAR_CONFIG_KEY_ENABLE_ACCESSLOG, &Config_Setting.longEnableAccessLog,
                          Config_CheckSwitch, charValue) != 0 ||
        Config_LoadOptionalSwitches(charValue) != 0) {
        return -1;
    }
    return 0;
}

// The string-table text that says what the key takes.
unsigned int Config_RuleTextOfKey(const char *pcharKey) {
    if (strcmp(pcharKey, D_PCHAR_CONFIG_KEY_SHARED_FOLDERS) == 0) return D_INT_RESOURCE_STRINGID_RULE_FOLDERS;
    if (strcmp(pcharKey, D_PCHAR_CONFIG_KEY_CRYPT_PASSWORD) == 0) return D_INT_RESOURCE_STRINGID_RULE_PASSWORD;
    if (strcmp(pcharKey, D_PCHAR_CONFIG_KEY_IPADDRESS) == 0) return D_INT_RESOURCE_STRINGID_RULE_ADDRESS;
    if (strcmp(pcharKey, D_PCHAR_CONFIG_KEY_PORT_NUMBER) == 0) return D_INT_RESOURCE_STRINGID_RULE_PORT;
    return D_INT_RESOURCE_STRINGID_RULE_SWITCH;
}

// Results of the save's preparation.
constexpr long D_LONG_CONFIG_SAVE_READY = 0;
constexpr long D_LONG_CONFIG_SAVE_INVALID = 1;
constexpr long D_LONG_CONFIG_SAVE_UNWRITABLE = 2;

// Checks the record against the loader's rules and writes it, with the lock held.
long Config_SaveSettingLocked(void) {
    // Only what the loader takes back as it is: the same rules as the settings sheet.
    long longRule = 0;
    long longIndex = 0;
    if (Config_CheckFolderList(Config_Setting.pstructSharedFolderList, &longRule, &longIndex) != 0) {
        LOG_TRACEF("保存できない共有フォルダです(%ld番目, 理由=%ld)", longIndex + 1, longRule);
        return D_LONG_CONFIG_SAVE_INVALID;
    }
    if (Config_CheckPassword(Config_Setting.charCryptPassword, nullptr) != 0 ||
        Config_CheckAddress(Config_Setting.longIpAddress) != 0 || Config_CheckPort(Config_Setting.longPortNumber) != 0 ||
        Config_CheckSwitch(Config_Setting.longServerAutoStart) != 0 ||
        Config_CheckSwitch(Config_Setting.longEnableAccessLog) != 0 ||
        Config_CheckSwitch(atomiclongConfigAcceptLegacy.load()) != 0 ||
        Config_CheckSwitch(atomiclongConfigSealFileContents.load()) != 0) {
        LOG_TRACE("設定値が範囲外です(パスワード, IPアドレス, ポート番号, スイッチ)");
        return D_LONG_CONFIG_SAVE_INVALID;
    }
    // The folder list joined with TABs, which the check has proved to fit.
    char charFolders[D_LONG_CONFIG_VALUE_BUFFER];
    size_t sizeJoined = 0;
    charFolders[0] = '\0';
    for (const Config_SharedFolder *pstructEntry = Config_Setting.pstructSharedFolderList; pstructEntry != nullptr;
         pstructEntry = pstructEntry->pstructNext) {
        size_t sizePath = strlen(pstructEntry->pcharFolderPath);
        if (sizeJoined > 0) charFolders[sizeJoined++] = D_CHAR_CONFIG_FOLDER_SEPARATOR;
        memcpy(charFolders + sizeJoined, pstructEntry->pcharFolderPath, sizePath);
        sizeJoined += sizePath;
        charFolders[sizeJoined] = '\0';
    }

    // Proves that the file can be written (and creates it when missing).
    FILE *pfileConfig = Platform_OpenFile(Config_Setting.charConfigFilePath, "a+");
    if (pfileConfig == nullptr) {
        LOG_TRACE("外部処理が異常終了しました( fopen )");
        return D_LONG_CONFIG_SAVE_UNWRITABLE;
    }
    fclose(pfileConfig);

    char charAddress[64];
    snprintf(charAddress, sizeof(charAddress), "%ld.%ld.%ld.%ld", Config_Setting.longIpAddress[0],
             Config_Setting.longIpAddress[1], Config_Setting.longIpAddress[2], Config_Setting.longIpAddress[3]);
    char charPort[16];
    snprintf(charPort, sizeof(charPort), "%ld", Config_Setting.longPortNumber);
    char charAutoStart[16];
    snprintf(charAutoStart, sizeof(charAutoStart), "%ld", Config_Setting.longServerAutoStart);
    char charAccessLog[16];
    snprintf(charAccessLog, sizeof(charAccessLog), "%ld", Config_Setting.longEnableAccessLog);
    const struct {
        const char *pcharSection;
        const char *pcharKey;
        const char *pcharValue;
    } structKeys[] = {
        {D_PCHAR_CONFIG_SECTION_DOWNLOAD, D_PCHAR_CONFIG_KEY_SHARED_FOLDERS, charFolders},
        {D_PCHAR_CONFIG_SECTION_DOWNLOAD, D_PCHAR_CONFIG_KEY_CRYPT_PASSWORD, Config_Setting.charCryptPassword},
        {D_PCHAR_CONFIG_SECTION_SERVER, D_PCHAR_CONFIG_KEY_IPADDRESS, charAddress},
        {D_PCHAR_CONFIG_SECTION_SERVER, D_PCHAR_CONFIG_KEY_PORT_NUMBER, charPort},
        {D_PCHAR_CONFIG_SECTION_SERVER, D_PCHAR_CONFIG_KEY_SERVER_AUTO_START, charAutoStart},
        {D_PCHAR_CONFIG_SECTION_SERVER, D_PCHAR_CONFIG_KEY_ENABLE_ACCESSLOG, charAccessLog},
    };
    long longResult = D_LONG_CONFIG_SAVE_READY;
    for (const auto &structKey : structKeys) {
        if (structKey.pcharValue == nullptr) continue;
        LOG_TRACE("WritePrivateProfileString 呼び出し");
        if (Platform_WritePrivateProfileString(structKey.pcharSection, structKey.pcharKey, structKey.pcharValue,
                                               Config_Setting.charConfigFilePath) != 0) {
            LOG_TRACEF("WritePrivateProfileString 異常終了(SECTION=%s, KEY=%s)", structKey.pcharSection,
                       structKey.pcharKey);
            longResult = D_LONG_CONFIG_SAVE_UNWRITABLE;
        }
    }
    if (Config_SaveOptionalSwitches() != 0) longResult = D_LONG_CONFIG_SAVE_UNWRITABLE;
    return longResult;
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

int Config_Initialize(void) {
    LOG_ENTER();
    if (Config_ComposeFilePath(D_PCHAR_CONFIG_FILE_NAME, Config_Setting.charConfigFilePath,
                               sizeof(Config_Setting.charConfigFilePath)) != 0 ||
        Config_ComposeFilePath(D_PCHAR_CONFIG_HELP_FILE_NAME, Config_Setting.charHelpFilePath,
                               sizeof(Config_Setting.charHelpFilePath)) != 0) {
        LOG_LEAVE_NG();
        return -1;
    }
    LOG_TRACEF("設定ファイル: %s", Config_Setting.charConfigFilePath);

    if (Platform_FindFile(Config_Setting.charConfigFilePath) != 0) {
        LOG_TRACE("設定ファイル無し");
        Config_ShowMessage(D_INT_RESOURCE_STRINGID_NOTFOUND_CAPTION, D_INT_RESOURCE_STRINGID_NOTFOUND_TEXT,
                           D_LONG_PLATFORM_NOTICE_INFORMATION);
        LOG_TRACE("Config_Create_DefaultIniFile 呼び出し");
        if (Config_Create_DefaultIniFile() != 0) {
            LOG_TRACE("Config_Create_DefaultIniFile 異常終了");
            // Most often the executable lies in a folder that this user may not write to.
            Config_ShowFileError(D_INT_RESOURCE_STRINGID_LOADERROR_CAPTION, D_INT_RESOURCE_STRINGID_CREATEERROR_TEXT,
                                 Config_Setting.charConfigFilePath, ulongConfigCreateError);
            LOG_LEAVE_NG();
            return -1;
        }
    }

    LOG_TRACE("Config_LoadSetting 呼び出し");
    if (Config_LoadSetting() != 0) {
        LOG_TRACE("Config_LoadSetting 異常終了");
        // The spec's text, and below it the key and the value that failed.
        char charText[D_LONG_CONFIG_LONGMESSAGE_SIZE];
        char charDetail[D_LONG_CONFIG_LONGMESSAGE_SIZE];
        Config_LoadString(D_INT_RESOURCE_STRINGID_LOADERROR_TEXT, charText, sizeof(charText));
        if (Config_DescribeLoadError(charDetail, sizeof(charDetail)) == 0) {
            Text_Append(charText, sizeof(charText), "\n\n");
            Text_Append(charText, sizeof(charText), charDetail);
        }
        Config_ShowComposedMessage(D_INT_RESOURCE_STRINGID_LOADERROR_CAPTION, charText,
                                   D_LONG_PLATFORM_NOTICE_INFORMATION);
        LOG_LEAVE_NG();
        return -1;
    }
    // Without a key only the sealed commands are refused; the program still starts.
    LOG_TRACE("Config_LoadAccessKey 呼び出し");
    if (Config_LoadAccessKey() != 0) LOG_TRACE("Config_LoadAccessKey 異常終了");
    LOG_LEAVE_OK();
    return 0;
}

int Config_Finalize(void) {
    LOG_ENTER();
    Config_SharedFolder *pstructList = nullptr;
    {
        std::lock_guard<std::mutex> lockSetting(mutexConfigSetting);
        pstructList = Config_Setting.pstructSharedFolderList;
        Config_Setting.pstructSharedFolderList = nullptr;
    }
    Config_ReleaseSharedFolderList(&pstructList);
    LOG_LEAVE_OK();
    return 0;
}

int Config_Create_DefaultIniFile(void) {
    LOG_ENTER();
    // Binary mode with CR LF written out, so that the file is the same on every platform.
    FILE *pfileConfig = Platform_OpenFile(Config_Setting.charConfigFilePath, "wb");
    if (pfileConfig == nullptr) {
        ulongConfigCreateError = Platform_GetLastError();
        Log_TraceSystemFailure(__func__, __LINE__, "fopen", ulongConfigCreateError);
        LOG_LEAVE_NG();
        return -1;
    }
    bool boolFailed = false;
    for (const char *pcharLine : D_PCHAR_CONFIG_DEFAULT_LINES) {
        if (fputs(pcharLine, pfileConfig) < 0 || fputs("\r\n", pfileConfig) < 0) boolFailed = true;
    }
    if (fflush(pfileConfig) != 0) boolFailed = true;
    if (fclose(pfileConfig) != 0) boolFailed = true;
    if (boolFailed) {
        // A part of the file would fail the next start with a load error: it goes.
        ulongConfigCreateError = Platform_GetLastError();
        LOG_TRACE("デフォルト設定ファイルの書き込み異常");
        Platform_DeleteFile(Config_Setting.charConfigFilePath);
        LOG_LEAVE_NG();
        return -1;
    }
    LOG_LEAVE_OK();
    return 0;
}

int Config_LoadSetting(void) {
    LOG_ENTER();
    int intResult;
    {
        std::lock_guard<std::mutex> lockSetting(mutexConfigSetting);
        intResult = Config_LoadSettingLocked();
    }
    if (intResult != 0) {
        LOG_LEAVE_NG();
        return -1;
    }
    LOG_TRACE("Log_SetAccessLogEnabled 呼び出し");
    Log_SetAccessLogEnabled(Config_Setting.longEnableAccessLog);
    LOG_LEAVE_OK();
    return 0;
}

int Config_SaveSetting(void) {
    LOG_ENTER();
    long longResult;
    {
        std::lock_guard<std::mutex> lockSetting(mutexConfigSetting);
        longResult = Config_SaveSettingLocked();
    }
    // The box is shown without the lock, so that the server thread is not held up while it is open.
    if (longResult != D_LONG_CONFIG_SAVE_READY) {
        Config_ShowMessage(D_INT_RESOURCE_STRINGID_SAVEERROR_CAPTION,
                           longResult == D_LONG_CONFIG_SAVE_INVALID ? D_INT_RESOURCE_STRINGID_SAVEINVALID_TEXT
                                                                     : D_INT_RESOURCE_STRINGID_SAVEERROR_TEXT,
                           D_LONG_PLATFORM_NOTICE_ERROR);
        LOG_LEAVE_NG();
        return -1;
    }
    LOG_LEAVE_OK();
    return 0;
}

int Config_DeleteSettingFiles(void) {
    LOG_ENTER();
    char charConfigFilePath[D_LONG_CONFIG_CONFIGFILEPATH_SIZE];
    if (Config_ComposeFilePath(D_PCHAR_CONFIG_FILE_NAME, charConfigFilePath, sizeof(charConfigFilePath)) != 0) {
        LOG_LEAVE_NG();
        return -1;
    }
    // The access key goes with the settings, whether or not there is a config.ini.
    char charAccessKeyPath[D_LONG_CONFIG_CONFIGFILEPATH_SIZE];
    if (Config_ComposeFilePath(D_PCHAR_CONFIG_ACCESSKEY_FILE_NAME, charAccessKeyPath, sizeof(charAccessKeyPath)) == 0 &&
        Platform_FindFile(charAccessKeyPath) == 0) {
        LOG_TRACE("DeleteFile 呼び出し");
        if (Platform_DeleteFile(charAccessKeyPath) != 0) {
            LOG_TRACE_FAILED_CALL("DeleteFile", Platform_GetLastError());
        }
    }
    if (Platform_FindFile(charConfigFilePath) != 0) {
        LOG_TRACE("設定ファイル無し");
        Config_ShowMessage(D_INT_RESOURCE_STRINGID_DELETED_CAPTION, D_INT_RESOURCE_STRINGID_NOTHINGTODELETE_TEXT,
                           D_LONG_PLATFORM_NOTICE_INFORMATION);
        LOG_LEAVE_OK();
        return 0;
    }
    LOG_TRACE("DeleteFile 呼び出し");
    if (Platform_DeleteFile(charConfigFilePath) != 0) {
        unsigned long ulongError = Platform_GetLastError();
        Log_TraceSystemFailure(__func__, __LINE__, "DeleteFile", ulongError);
        Config_ShowFileError(D_INT_RESOURCE_STRINGID_DELETED_CAPTION, D_INT_RESOURCE_STRINGID_DELETEERROR_TEXT,
                             charConfigFilePath, ulongError);
        LOG_LEAVE_NG();
        return -1;
    }
    Config_ShowMessage(D_INT_RESOURCE_STRINGID_DELETED_CAPTION, D_INT_RESOURCE_STRINGID_DELETED_TEXT,
                       D_LONG_PLATFORM_NOTICE_INFORMATION);
    LOG_LEAVE_OK();
    return 0;
}

int Config_LoadAccessKey(void) {
    LOG_ENTER();
    char charPath[D_LONG_CONFIG_CONFIGFILEPATH_SIZE];
    unsigned char ucharKey[D_LONG_CRYPT_SEALED_KEY_LENGTH];
    if (Config_ComposeFilePath(D_PCHAR_CONFIG_ACCESSKEY_FILE_NAME, charPath, sizeof(charPath)) != 0) {
        LOG_LEAVE_NG();
        return -1;
    }
    if (Config_ReadAccessKeyFile(charPath, ucharKey) == 0) {
        Config_StoreAccessKey(ucharKey);
        memset(ucharKey, 0, sizeof(ucharKey));
        LOG_LEAVE_OK();
        return 0;
    }
    LOG_TRACE("Config_RotateAccessKey 呼び出し");
    if (Config_RotateAccessKey() != 0) {
        LOG_TRACE("Config_RotateAccessKey 異常終了");
        LOG_LEAVE_NG();
        return -1;
    }
    LOG_LEAVE_OK();
    return 0;
}

int Config_RotateAccessKey(void) {
    LOG_ENTER();
    char charPath[D_LONG_CONFIG_CONFIGFILEPATH_SIZE];
    unsigned char ucharKey[D_LONG_CRYPT_SEALED_KEY_LENGTH];
    char charLine[D_LONG_CRYPT_SEALED_KEYTEXT_LENGTH + 2];
    LOG_TRACE("Crypt_NewAccessKey 呼び出し");
    if (Config_ComposeFilePath(D_PCHAR_CONFIG_ACCESSKEY_FILE_NAME, charPath, sizeof(charPath)) != 0 ||
        Crypt_NewAccessKey(ucharKey) != 0 || Crypt_EncodeAccessKey(ucharKey, charLine, sizeof(charLine)) != 0) {
        LOG_LEAVE_NG();
        return -1;
    }
    charLine[D_LONG_CRYPT_SEALED_KEYTEXT_LENGTH] = '\n';
    LOG_TRACE("Platform_WriteOwnerOnlyFile 呼び出し");
    int intWritten = Platform_WriteOwnerOnlyFile(charPath, reinterpret_cast<const unsigned char *>(charLine),
                                                 D_LONG_CRYPT_SEALED_KEYTEXT_LENGTH + 1);
    memset(charLine, 0, sizeof(charLine));
    if (intWritten != 0) {
        char charError[D_LONG_CONFIG_MESSAGE_SIZE];
        Platform_GetErrorText(Platform_GetLastError(), charError, sizeof(charError));
        LOG_TRACEF("アクセスキーファイルの書き込み異常(FormatMessage=%s)", charError);
        memset(ucharKey, 0, sizeof(ucharKey));
        LOG_LEAVE_NG();
        return -1;
    }
    Config_StoreAccessKey(ucharKey);
    memset(ucharKey, 0, sizeof(ucharKey));
    LOG_TRACE("アクセスキー作成");
    LOG_LEAVE_OK();
    return 0;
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

int Config_DescribeLoadError(char *pcharText, size_t sizeText) {
    if (sizeText == 0) return -1;
    pcharText[0] = '\0';
    const Config_LoadFailure &structFailure = structConfigLoadFailure;
    if (structFailure.pcharKey == nullptr) return -1;
    char charFormat[D_LONG_CONFIG_MESSAGE_SIZE];
    char charRule[D_LONG_CONFIG_MESSAGE_SIZE];
    Config_LoadString(Config_RuleTextOfKey(structFailure.pcharKey), charRule, sizeof(charRule));
    if (structFailure.boolMissing) {
        Config_LoadString(D_INT_RESOURCE_STRINGID_LOADERROR_MISSING, charFormat, sizeof(charFormat));
        Text_Format(pcharText, sizeText, charFormat, structFailure.pcharSection, structFailure.pcharKey);
    } else if (strcmp(structFailure.pcharKey, D_PCHAR_CONFIG_KEY_CRYPT_PASSWORD) == 0) {
        // The password is shown by its length only.
        Config_LoadString(D_INT_RESOURCE_STRINGID_LOADERROR_PASSWORD, charFormat, sizeof(charFormat));
        Text_Format(pcharText, sizeText, charFormat, structFailure.pcharSection, structFailure.pcharKey,
                    static_cast<long>(strlen(structFailure.charValue)), charRule);
    } else {
        // A long value is shown by its beginning.
        char charShown[D_SIZE_CONFIG_SHOWN_VALUE + 4];
        if (Text_Format(charShown, D_SIZE_CONFIG_SHOWN_VALUE + 1, "%s", structFailure.charValue) != 0) {
            Text_Append(charShown, sizeof(charShown), D_PCHAR_CONFIG_CUT_MARK);
        }
        Config_LoadString(D_INT_RESOURCE_STRINGID_LOADERROR_VALUE, charFormat, sizeof(charFormat));
        Text_Format(pcharText, sizeText, charFormat, structFailure.pcharSection, structFailure.pcharKey, charShown,
                    charRule);
    }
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
