// The settings: the default file byte for byte, every rule of the load table, the save and its refusals,
// the message boxes (printed on standard error by the POSIX platform), and the copies that the server
// thread takes while the settings are replaced.
#include "config/config.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>

#include "log/log.h"
#include "mainwindow/confignotice.h"
#include "platform/platform.h"
#include "test_files.h"

namespace {

// The default file as the settings' documentation gives it, typed out again here: 23 lines, CR LF.
const char D_CHAR_TEST_DEFAULT_FILE[] =
    "; ----------\r\n"
    "; Config.ini\r\n"
    "; ----------\r\n"
    "\r\n"
    "; ファイル転送に関する設定\r\n"
    "[DOWNLOAD_SETTING]\r\n"
    "; 外部公開用フォルダ\r\n"
    "SHARED_FOLDERS=\r\n"
    "; 通信データ暗号化パスワード\r\n"
    "CRYPT_PASSWORD=tarimuso\r\n"
    "\r\n"
    "\r\n"
    "; サーバ機能に関する設定\r\n"
    "[SERVER_SETTING]\r\n"
    "; 外部公開用IPアドレス\r\n"
    "IPADDRESS_FOR_ACCEPT=127.0.0.1\r\n"
    "; 外部公開用ポート番号\r\n"
    "PORT_NUMBER_FOR_ACCEPT=8080\r\n"
    "; アプリ起動時に自動起動(0:OFF、1:ON)\r\n"
    "SERVER_AUTO_START=1\r\n"
    "; アクセスログを出力する(0:OFF、1:ON)\r\n"
    "ENABLE_ACCESSLOG=1\r\n"
    "\r\n";

// Fills a fixed broken-down time and zero milliseconds, and reports success. Zeroing the whole
// struct first leaves every field not set here (minutes, seconds, weekday) at 0. Because every
// call gives the same moment, the trace and access log names derived from the clock match
// stringTracePath and stringAccessPath in the fixture.
int Test_Clock(struct tm *pstructTime, long *plongMilliseconds) {
    memset(pstructTime, 0, sizeof(*pstructTime));
    pstructTime->tm_year = 2024 - 1900;
    pstructTime->tm_mon = 0;
    pstructTime->tm_mday = 2;
    pstructTime->tm_hour = 3;
    *plongMilliseconds = 0;
    return 0;
}


// Binary mode writes the bytes exactly, so the CR LF endings and multi-byte text of each test file
// reach the disk unchanged. An ASSERT inside this void helper ends only the helper; the calling
// test goes on and fails at its own checks.
void Test_WriteFile(const std::string &stringPath, const std::string &stringText) {
    FILE *pfileWrite = fopen(stringPath.c_str(), "wb");
    ASSERT_NE(nullptr, pfileWrite);
    fwrite(stringText.data(), 1, stringText.size(), pfileWrite);
    fclose(pfileWrite);
}

// The default file with the line of one key replaced by "KEY=value", or removed (value nullptr).
std::string Test_DefaultFileWith(const char *pcharKey, const char *pcharValue) {
    // A fresh copy is edited on each call, so the constant default file is never changed.
    std::string stringFile = D_CHAR_TEST_DEFAULT_FILE;
    // A null key is the table's "default file" row: the text comes back untouched.
    if (pcharKey == nullptr) return stringFile;
    // The leading "\n" anchors the match to the start of a line, so only a line that begins with
    // exactly this key and "=" is found, never a longer key ending in the same letters.
    std::string stringPrefix = std::string("\n") + pcharKey + "=";
    size_t sizeLine = stringFile.find(stringPrefix);
    // EXPECT rather than ASSERT because this helper returns a value; a key missing from the
    // default file is still reported with its name.
    EXPECT_NE(std::string::npos, sizeLine) << pcharKey;
    // Searching from just past the "\n" finds the CR LF that ends this key's own line.
    size_t sizeEnd = stringFile.find("\r\n", sizeLine + 1);
    // With a null value the replacement text is empty, so the key's text goes but its CR LF stays:
    // the line becomes blank and the rest of the file keeps its layout. A value such as
    // "_DEFAULT_" is written literally.
    std::string stringLine = pcharValue != nullptr ? std::string(pcharKey) + "=" + pcharValue : "";
    // Replaces from the key's first letter up to, not including, the CR LF. For
    // PORT_NUMBER_FOR_ACCEPT with "9090", "PORT_NUMBER_FOR_ACCEPT=8080" becomes
    // "PORT_NUMBER_FOR_ACCEPT=9090".
    return stringFile.replace(sizeLine + 1, sizeEnd - sizeLine - 1, stringLine);
}

// The record as one text: "[folder|folder] password a.b.c.d port autostart accesslog".
std::string Test_Record(void) {
    // Writing the whole record as one line lets a test compare every field in a single EXPECT_EQ.
    // An empty folder list gives "[]".
    std::string stringRecord = "[";
    for (const Config_SharedFolder *pstructEntry = Config_Setting.pstructSharedFolderList; pstructEntry != nullptr;
         pstructEntry = pstructEntry->pstructNext) {
        // The separator goes before every entry but the first, so a list of a and b gives "[a|b".
        if (pstructEntry != Config_Setting.pstructSharedFolderList) stringRecord += "|";
        stringRecord += pstructEntry->pcharFolderPath;
    }
    // 256 bytes holds a password of at most 32 characters plus seven longs of at most 20
    // characters each and their separators.
    char charRest[256];
    snprintf(charRest, sizeof(charRest), "] %s %ld.%ld.%ld.%ld %ld %ld %ld", Config_Setting.charCryptPassword,
             Config_Setting.longIpAddress[0], Config_Setting.longIpAddress[1], Config_Setting.longIpAddress[2],
             Config_Setting.longIpAddress[3], Config_Setting.longPortNumber, Config_Setting.longServerAutoStart,
             Config_Setting.longEnableAccessLog);
    return stringRecord + charRest;
}

// A save, with what it tells the user shown as the hosts show it.
int Test_Save(void) {
    // The notice is filled by the save and then handed unchanged to the same display routine the
    // hosts use, which prints it on standard error here.
    Config_Notice structNotice;
    int intResult = Config_SaveSetting(&structNotice);
    // Shown whether the save succeeded or not; the tests capture standard error around Test_Save
    // to read it.
    ConfigNotice_Show(&structNotice);
    return intResult;
}

// Counts nodes by following pstructNext; a null list has length 0.
long Test_ListLength(const Config_SharedFolder *pstructList) {
    long longLength = 0;
    for (; pstructList != nullptr; pstructList = pstructList->pstructNext) ++longLength;
    return longLength;
}

// A list of the given paths, made the record's own.
void Test_SetList(std::initializer_list<std::string> listPaths) {
    // The list is built privately and only then handed to Config_ReplaceSharedFolderList. If an
    // append fails, the ASSERT returns from the helper before the replace, and the record's list
    // stays as it was.
    Config_SharedFolder *pstructList = nullptr;
    for (const std::string &stringPath : listPaths) ASSERT_EQ(0, Config_AppendSharedFolder(&pstructList, stringPath.c_str()));
    Config_ReplaceSharedFolderList(pstructList);
}

class ConfigTest : public ::testing::Test {
protected:
    // Every test starts with no config, trace or access file, a fixed clock and an all-zero record
    // whose only set field is the config path. Config_Finalize runs while the record still holds
    // the previous test's state; the memset follows it.
    void SetUp() override {
        // Notices are printed in the terminal's encoding; make it UTF-8 so that they can be compared.
        setlocale(LC_CTYPE, "C.UTF-8");
        // All files of a test live in this one folder, so the trace, access log and config file
        // can be found and deleted by name.
        stringFolder = Test_Folder();
        stringConfigPath = stringFolder + "/config.ini";
        // Both log names follow the fixed moment that Test_Clock returns.
        stringTracePath = stringFolder + "/20240102.log";
        stringAccessPath = stringFolder + "/20240102.access";
        // unlink on a file that is absent just fails, so these three lines work on the first test
        // too.
        unlink(stringConfigPath.c_str());
        unlink(stringTracePath.c_str());
        unlink(stringAccessPath.c_str());
        Log_SetClock(Test_Clock);
        longForceTraceFlag = 1;
        // Run before the memset, so whatever the record held from an earlier test is handed to
        // Config_Finalize and not merely overwritten.
        Config_Finalize();
        memset(&Config_Setting, 0, sizeof(Config_Setting));
        // "%s" with the buffer's size cuts a long path to fit and always ends the text with a NUL.
        snprintf(Config_Setting.charConfigFilePath, sizeof(Config_Setting.charConfigFilePath), "%s",
                 stringConfigPath.c_str());
    }
    // Undoes what a test may have switched: a load with ENABLE_ACCESSLOG=0 turns the access log
    // off, so it is turned back on here. The trace file is left for SetUp to delete.
    void TearDown() override {
        Config_Finalize();
        Log_SetAccessLogEnabled(1);
        longForceTraceFlag = 0;
        Log_SetClock(nullptr);
        unlink(stringConfigPath.c_str());
    }
    // A record that differs from the default file in every field, to see what a load changes.
    void SetPreviousRecord(void) {
        Test_SetList({"old"});
        // Goes through the setter so the password passes the same rules a load would use.
        ASSERT_EQ(0, Config_SetCryptPassword("prev"));
        const long longAddress[4] = {1, 2, 3, 4};
        // The four octets are copied as one block into the record's array of four longs.
        memcpy(Config_Setting.longIpAddress, longAddress, sizeof(longAddress));
        Config_Setting.longPortNumber = 1234;
        Config_Setting.longServerAutoStart = 0;
        Config_Setting.longEnableAccessLog = 0;
    }
    // Reads the trace of the fixed day; tests delete it before a load so that only that load's
    // lines are searched.
    std::string Trace(void) { return Test_ReadFile(stringTracePath); }

    std::string stringFolder;
    std::string stringConfigPath;
    std::string stringTracePath;
    std::string stringAccessPath;
};

// With no config file, initialization must write the default file, load it and print exactly one
// notice saying so.
TEST_F(ConfigTest, FirstStartWritesTheDefaultFileByteForByteAndLoadsIt) {
    // The message boxes of the POSIX platform go to standard error, so capturing it captures what
    // the user would see.
    testing::internal::CaptureStderr();
    ASSERT_EQ(0, ConfigNotice_Initialize());
    std::string stringNotices = testing::internal::GetCapturedStderr();

    // Initialization keeps the config path set in SetUp, and the help file's path is built from
    // the same folder.
    EXPECT_EQ(stringConfigPath, Config_Setting.charConfigFilePath);
    EXPECT_EQ(stringFolder + "/SorvaneHelp.chm", Config_Setting.charHelpFilePath);
    std::string stringFile = Test_ReadFile(stringConfigPath);
    // Compared byte for byte and by size, so any change of encoding, line ending or spacing in the
    // written default file fails here.
    EXPECT_EQ(std::string(D_CHAR_TEST_DEFAULT_FILE), stringFile);
    EXPECT_EQ(464u, stringFile.size());
    // "機能" keeps its trail byte 0x5C; "、" is 81 41.
    EXPECT_NE(std::string::npos, stringFile.find("\x8b\x40\x94\x5c"));
    EXPECT_NE(std::string::npos, stringFile.find("(0:OFF\x81\x41"));

    // The loaded record holds the default values, with an empty folder list because SHARED_FOLDERS
    // is empty in the default file.
    EXPECT_EQ("[] tarimuso 127.0.0.1 8080 1 1", Test_Record());
    // The notice is the whole output: one line, with its newline.
    EXPECT_EQ(u8"初期設定: 設定ファイルが見つかりません。 デフォルト設定ファイルを作成します。\n", stringNotices);
}

// A valid file loads silently and its port is used; a file whose port is one past the range makes
// initialization return -1 and show the load error box.
TEST_F(ConfigTest, StartWithAValidFileShowsNothingAndAnInvalidOneShowsTheLoadErrorBox) {
    Test_WriteFile(stringConfigPath, Test_DefaultFileWith("PORT_NUMBER_FOR_ACCEPT", "9090"));
    testing::internal::CaptureStderr();
    EXPECT_EQ(0, ConfigNotice_Initialize());
    EXPECT_EQ("", testing::internal::GetCapturedStderr());
    EXPECT_EQ(9090, Config_Setting.longPortNumber);

    // 65536 is one past the largest port, so the load must fail.
    Test_WriteFile(stringConfigPath, Test_DefaultFileWith("PORT_NUMBER_FOR_ACCEPT", "65536"));
    testing::internal::CaptureStderr();
    EXPECT_EQ(-1, ConfigNotice_Initialize());
    std::string stringNotices = testing::internal::GetCapturedStderr();
    // A position of 0 means the captured output starts with the box's text, not merely contains
    // it.
    EXPECT_EQ(0u, stringNotices.find(u8"エラー: 設定ファイルの読み込みでエラーが発生しました。 アプリケーション再起動後も"))
        << stringNotices;
    // Below the text of the box: the key, its value and what it takes.
    EXPECT_NE(std::string::npos,
              stringNotices.find(u8"(この場合、現在の設定は失われます)  [SERVER_SETTING] の PORT_NUMBER_FOR_ACCEPT=65536 "
                                 u8"は使えません。0～65535の数を書いてください。\n"))
        << stringNotices;
}

// What a failed load tells the user: the key, and its value (the password's only by its length).
TEST_F(ConfigTest, LoadErrorNamesTheKeyAndTheValue) {
    // Each row names a key, the value written into its line, and the exact description that the
    // failed load must leave behind.
    const struct {
        const char *pcharKey;
        std::string stringValue;
        std::string stringDescription;
    } structCases[] = {
        {"PORT_NUMBER_FOR_ACCEPT", "18,213", "[SERVER_SETTING] の PORT_NUMBER_FOR_ACCEPT=18,213 は使えません。0～65535の数を書いてください。"},
        {"IPADDRESS_FOR_ACCEPT", "192.168.0.255",
         "[SERVER_SETTING] の IPADDRESS_FOR_ACCEPT=192.168.0.255 は使えません。0～255の数4つをピリオドで区切って書いてください(4つ目は254以下)。"},
        {"ENABLE_ACCESSLOG", "", "[SERVER_SETTING] の ENABLE_ACCESSLOG= は使えません。0か1を書いてください。"},
        {"SERVER_AUTO_START", "_DEFAULT_", "[SERVER_SETTING] の SERVER_AUTO_START がありません。"},
        {"CRYPT_PASSWORD", "secret-word", "[DOWNLOAD_SETTING] の CRYPT_PASSWORD (11文字) は使えません。半角英数字32文字以内にしてください。"},
        {"SHARED_FOLDERS", "表" + std::string(300, 'f'),
         "[DOWNLOAD_SETTING] の SHARED_FOLDERS=表" + std::string(62, 'f') + "... は使えません。"
         "フォルダはTABで区切り、1つ259文字以内、全体で2046文字以内にしてください。"},
    };
    // Every row rewrites the file from the default, so only one key is wrong at a time and the
    // description must name that key. The "_DEFAULT_" row is reported as a missing key, like a
    // removed line, and the password row gives only the length, 11 characters, never the word. The
    // long folder row is cut after 62 of its 300 letters and marked "...".
    for (const auto &structCase : structCases) {
        Test_WriteFile(stringConfigPath, Test_DefaultFileWith(structCase.pcharKey, structCase.stringValue.c_str()));
        ASSERT_EQ(-1, Config_LoadSetting()) << structCase.pcharKey;
        // 512 bytes is room for the longest description in the table.
        char charText[512];
        ASSERT_EQ(0, ConfigNotice_DescribeLastLoadFailure(charText, sizeof(charText)));
        EXPECT_EQ(structCase.stringDescription, std::string(charText)) << structCase.pcharKey;
    }
    // A small buffer gets whole characters; a load that succeeds leaves nothing to describe.
    char charSmall[21];
    // After the loop, the last failure is still the SHARED_FOLDERS row. A 21-byte buffer has room
    // for 20 bytes of text: "[DOWNLOAD_SETTING] " takes 19, and the next character, a multi-byte
    // one, does not fit in the one byte left, so the text stops after the space.
    ASSERT_EQ(0, ConfigNotice_DescribeLastLoadFailure(charSmall, sizeof(charSmall)));
    EXPECT_EQ("[DOWNLOAD_SETTING] ", std::string(charSmall));
    Test_WriteFile(stringConfigPath, D_CHAR_TEST_DEFAULT_FILE);
    // A successful load clears the recorded failure, so describing it then returns -1 and leaves
    // an empty text in the buffer.
    ASSERT_EQ(0, Config_LoadSetting());
    EXPECT_EQ(-1, ConfigNotice_DescribeLastLoadFailure(charSmall, sizeof(charSmall)));
    EXPECT_EQ("", std::string(charSmall));
}

// The rules that the loader, the saver and the settings sheet share.
TEST(ConfigRules, FoldersPasswordsAddressesPortsAndNumbers) {
    // Each row: a folder, the expected result of Config_CheckFolder and the rule it reports. 259
    // bytes passes and 260 is too long. A TAB or line break is a bad character. A blank at either
    // end, or the control byte 0x1A at the end, breaks the blank-at-end rule, while an inner blank
    // is allowed. An empty folder fails.
    const struct {
        std::string stringFolder;
        int intResult;
        long longRule;
    } structFolders[] = {
        {"C:\\ソフト", 0, 0},        {"/home/u/表 (2)", 0, 0},
        {"", -1, D_LONG_CONFIG_RULE_EMPTY},
        {std::string(259, 'f'), 0, 0}, {std::string(260, 'f'), -1, D_LONG_CONFIG_RULE_TOO_LONG},
        {"a\tb", -1, D_LONG_CONFIG_RULE_CHARACTER}, {"a\nb", -1, D_LONG_CONFIG_RULE_CHARACTER},
        {" C:\\a", -1, D_LONG_CONFIG_RULE_BLANK_AT_END}, {"C:\\a ", -1, D_LONG_CONFIG_RULE_BLANK_AT_END},
        {"C:\\a\x1a", -1, D_LONG_CONFIG_RULE_BLANK_AT_END}, {"C:\\a b", 0, 0},
    };
    for (const auto &structCase : structFolders) {
        // Starts at 0 so that the success rows can check that a passing folder leaves the rule at
        // 0.
        long longRule = 0;
        EXPECT_EQ(structCase.intResult, Config_CheckFolder(structCase.stringFolder.c_str(), &longRule))
            << structCase.stringFolder;
        EXPECT_EQ(structCase.longRule, longRule) << structCase.stringFolder;
    }

    // Lists: the place of the failing folder, or the count for a rule of the whole list.
    auto Check = [](std::initializer_list<std::string> listFolders, long *plongRule) {
        Config_SharedFolder *pstructList = nullptr;
        for (const std::string &stringFolder : listFolders) Config_AppendSharedFolder(&pstructList, stringFolder.c_str());
        long longIndex = -1;
        int intResult = Config_CheckFolderList(pstructList, plongRule, &longIndex);
        Config_ReleaseSharedFolderList(&pstructList);
        // The list is released before returning, so each call leaks nothing and sees only its own
        // folders.
        return intResult == 0 ? -1 : longIndex;
    };
    long longRule = 0;
    // An empty list passes.
    EXPECT_EQ(-1, Check({}, &longRule));
    const std::string stringF(255, 'f');
    // Joined with TABs this is 7×255 + 254 + 7 = 2046 bytes, the most allowed, so it passes.
    EXPECT_EQ(-1, Check({stringF, stringF, stringF, stringF, stringF, stringF, stringF, std::string(254, 'g')}, &longRule));
    // Eight items of 255 join to 8×255 + 7 = 2047 bytes, one too many. A rule of the whole list
    // reports the item count, 8, as its index.
    EXPECT_EQ(8, Check({stringF, stringF, stringF, stringF, stringF, stringF, stringF, stringF}, &longRule));
    EXPECT_EQ(D_LONG_CONFIG_RULE_TOO_LONG, longRule);
    // A rule of one item reports that item's zero-based place: "b " is second, so 1.
    EXPECT_EQ(1, Check({"a", "b ", "c"}, &longRule));
    EXPECT_EQ(D_LONG_CONFIG_RULE_BLANK_AT_END, longRule);
    // Joined, the list starts and ends with a quote, which the reader would strip, so the whole
    // list is refused with the count, 2, as its index.
    EXPECT_EQ(2, Check({"\"a", "b\""}, &longRule));
    EXPECT_EQ(D_LONG_CONFIG_RULE_QUOTED, longRule);
    // A single item wrapped in quotes must be refused too: the expression gives -1 only when Check
    // reports a failure.
    EXPECT_EQ(-1, Check({"\"a\""}, &longRule) == -1 ? 0 : -1);
    // Quotes that are not at both outer ends of the joined text are kept, so this list passes.
    EXPECT_EQ(-1, Check({"a\"", "\"b"}, &longRule));

    // 32 letters and digits is the longest password allowed; 33 is too long and a hyphen is a bad
    // character.
    EXPECT_EQ(0, Config_CheckPassword("abcdefghijklmnopqrstuvwxyzABC012", &longRule));
    EXPECT_EQ(-1, Config_CheckPassword("abcdefghijklmnopqrstuvwxyzABC0123", &longRule));
    EXPECT_EQ(D_LONG_CONFIG_RULE_TOO_LONG, longRule);
    EXPECT_EQ(-1, Config_CheckPassword("ab-c", &longRule));
    EXPECT_EQ(D_LONG_CONFIG_RULE_CHARACTER, longRule);
    // An empty password passes, and the rule pointer may be null.
    EXPECT_EQ(0, Config_CheckPassword("", nullptr));

    // The fourth octet may be at most 254, and a negative octet is refused.
    const long longGood[4] = {192, 168, 0, 254};
    const long longBroadcast[4] = {192, 168, 0, 255};
    const long longNegative[4] = {-1, 0, 0, 1};
    EXPECT_EQ(0, Config_CheckAddress(longGood));
    EXPECT_EQ(-1, Config_CheckAddress(longBroadcast));
    EXPECT_EQ(-1, Config_CheckAddress(longNegative));
    // Ports run from 0 to 65535 inclusive; a switch takes only 0 or 1.
    EXPECT_EQ(0, Config_CheckPort(0));
    EXPECT_EQ(0, Config_CheckPort(65535));
    EXPECT_EQ(-1, Config_CheckPort(65536));
    EXPECT_EQ(-1, Config_CheckPort(-1));
    EXPECT_EQ(-1, Config_CheckSwitch(2));

    // Config_ReadNumber takes a whole decimal text with an optional sign and leading zeros. A
    // value beyond the 32-bit signed range is clamped: 4294967296 gives 2147483647 and -4294967296
    // gives -2147483648. Empty text, a lone sign, a comma, a letter, a blank at either end or a
    // hex prefix fails, and the output then still equals its starting 0.
    const struct {
        const char *pcharText;
        int intResult;
        long longNumber;
    } structNumbers[] = {
        {"8080", 0, 8080}, {"-1", 0, -1}, {"+7", 0, 7}, {"007", 0, 7}, {"4294967296", 0, 2147483647L},
        {"-4294967296", 0, -2147483647L - 1}, {"", -1, 0}, {"-", -1, 0}, {"18,213", -1, 0}, {"182O3", -1, 0},
        {"8080 ", -1, 0}, {" 8080", -1, 0}, {"0x10", -1, 0},
    };
    for (const auto &structCase : structNumbers) {
        long longNumber = 0;
        EXPECT_EQ(structCase.intResult, Config_ReadNumber(structCase.pcharText, &longNumber)) << structCase.pcharText;
        EXPECT_EQ(structCase.longNumber, longNumber) << structCase.pcharText;
    }
    // The array starts at 9 so the checks can see whether a failed read wrote anything.
    long longAddress[4] = {9, 9, 9, 9};
    // Three parts, or four with a trailing dot, fail, and the first element keeps its 9.
    EXPECT_EQ(-1, Config_ReadAddress("1.2.3", longAddress));
    EXPECT_EQ(-1, Config_ReadAddress("1.2.3.4.", longAddress));
    EXPECT_EQ(9, longAddress[0]);
    // The reader only parses: 300 is accepted here and left for Config_CheckAddress to refuse.
    EXPECT_EQ(0, Config_ReadAddress("10.0.0.300", longAddress));
    EXPECT_EQ(300, longAddress[3]);

    // The same folder: byte for byte, or under Windows' rules without regard to ASCII case, where the
    // second byte of "ア" (83 41) is not a letter.
    EXPECT_EQ(1, Config_IsSameFolder("/home/u/A", "/home/u/A", 0));
    // With flag 0 the comparison is exact, so a difference of case is a different folder.
    EXPECT_EQ(0, Config_IsSameFolder("/home/u/A", "/home/u/a", 0));
    // With flag 1 ASCII letters match regardless of case, while the multi-byte characters are
    // compared byte for byte.
    EXPECT_EQ(1, Config_IsSameFolder("C:\\Share\\ソフト", "c:\\SHARE\\ソフト", 1));
    EXPECT_EQ(0, Config_IsSameFolder("C:\\ア", "C:\\\x83\x61", 1));
    // A folder is not the same as a longer folder that starts with it.
    EXPECT_EQ(0, Config_IsSameFolder("C:\\a", "C:\\ab", 1));
}

// The config path points into a folder that does not exist, so creating the default file must fail
// at fopen and the trace must say so.
TEST_F(ConfigTest, DefaultFileThatCannotBeCreatedFails) {
    snprintf(Config_Setting.charConfigFilePath, sizeof(Config_Setting.charConfigFilePath), "%s/missing/config.ini",
             stringFolder.c_str());
    EXPECT_EQ(-1, Config_Create_DefaultIniFile());
    EXPECT_NE(std::string::npos, Trace().find("fopen 異常終了"));
}

// One row: the default file with one key's line replaced (value) or removed (nullptr); the result, a
// text that the trace must hold, and the record afterwards. Before each load the record is
// "[old] prev 1.2.3.4 1234 0 0".
struct Test_LoadCase {
    const char *pcharKey;
    const char *pcharValue;
    int intResult;
    // Null when the trace is not searched for this row.
    const char *pcharTrace;
    // Null when the record is not compared, as for the rows that overflow 32 bits.
    const char *pcharRecord;
};

// The rows show that keys load in file order, and the first failing key ends the load: later
// fields keep their previous values. A missing key, or the value "_DEFAULT_", counts as not found.
// An empty value succeeds and keeps that field, but clears the folder list; for the two switches
// an empty value fails. A number that parses but is out of range is stored before the load fails,
// while a text that does not parse stores nothing.
const Test_LoadCase D_STRUCT_TEST_LOAD_CASES[] = {
    {nullptr, nullptr, 0, nullptr, "[] tarimuso 127.0.0.1 8080 1 1"},
    // SHARED_FOLDERS
    {"SHARED_FOLDERS", nullptr, -1, "設定が見つかりません(SECTION=DOWNLOAD_SETTING, KEY=SHARED_FOLDERS)",
     "[] prev 1.2.3.4 1234 0 0"},
    {"SHARED_FOLDERS", "_DEFAULT_", -1, "設定が見つかりません(SECTION=DOWNLOAD_SETTING, KEY=SHARED_FOLDERS)",
     "[] prev 1.2.3.4 1234 0 0"},
    {"SHARED_FOLDERS", "", 0, "設定値無し(SECTION=DOWNLOAD_SETTING, KEY=SHARED_FOLDERS)",
     "[] tarimuso 127.0.0.1 8080 1 1"},
    {"SHARED_FOLDERS", "C:\\a\t\tD:\\b c\t", 0, nullptr, "[C:\\a|D:\\b c] tarimuso 127.0.0.1 8080 1 1"},
    {"SHARED_FOLDERS", "\"\t\tC:\\a\t\t\tD:\\b c\t\"", 0, nullptr, "[C:\\a|D:\\b c] tarimuso 127.0.0.1 8080 1 1"},
    {"SHARED_FOLDERS", "C:\\ソフト\t/home/u/表", 0, nullptr, "[C:\\ソフト|/home/u/表] tarimuso 127.0.0.1 8080 1 1"},
    {"SHARED_FOLDERS", "\"\t\t\t\"", 0, nullptr, "[] tarimuso 127.0.0.1 8080 1 1"},
    // A TAB right after a lead byte separates too: a TAB is never the second byte of a character.
    {"SHARED_FOLDERS", "C:\\a\x81\tD:\\b\x9f\t\xe0", 0, nullptr,
     "[C:\\a\x81|D:\\b\x9f|\xe0] tarimuso 127.0.0.1 8080 1 1"},
    // CRYPT_PASSWORD
    {"CRYPT_PASSWORD", nullptr, -1, "設定が見つかりません(SECTION=DOWNLOAD_SETTING, KEY=CRYPT_PASSWORD)",
     "[] prev 1.2.3.4 1234 0 0"},
    {"CRYPT_PASSWORD", "_DEFAULT_", -1, "設定が見つかりません(SECTION=DOWNLOAD_SETTING, KEY=CRYPT_PASSWORD)",
     "[] prev 1.2.3.4 1234 0 0"},
    {"CRYPT_PASSWORD", "", 0, "設定値無し(SECTION=DOWNLOAD_SETTING, KEY=CRYPT_PASSWORD)", "[] prev 127.0.0.1 8080 1 1"},
    {"CRYPT_PASSWORD", "abcdefghijklmnopqrstuvwxyzABC012", 0, nullptr,
     "[] abcdefghijklmnopqrstuvwxyzABC012 127.0.0.1 8080 1 1"},
    {"CRYPT_PASSWORD", "abcdefghijklmnopqrstuvwxyzABC0123", -1,
     "設定値が不正です(文字列長オーバ, SECTION=DOWNLOAD_SETTING, KEY=CRYPT_PASSWORD)", "[] prev 1.2.3.4 1234 0 0"},
    {"CRYPT_PASSWORD", "ab-cd", -1, "設定値が不正です(文字種不正, SECTION=DOWNLOAD_SETTING, KEY=CRYPT_PASSWORD)",
     "[] prev 1.2.3.4 1234 0 0"},
    {"CRYPT_PASSWORD", "ab cd", -1, "設定値が不正です(文字種不正, SECTION=DOWNLOAD_SETTING, KEY=CRYPT_PASSWORD)",
     "[] prev 1.2.3.4 1234 0 0"},
    {"CRYPT_PASSWORD", "abパス", -1, "設定値が不正です(文字種不正, SECTION=DOWNLOAD_SETTING, KEY=CRYPT_PASSWORD)",
     "[] prev 1.2.3.4 1234 0 0"},
    // IPADDRESS_FOR_ACCEPT: numbers are stored as they convert, before the range test.
    {"IPADDRESS_FOR_ACCEPT", nullptr, -1, "設定が見つかりません(SECTION=SERVER_SETTING, KEY=IPADDRESS_FOR_ACCEPT)",
     "[] tarimuso 1.2.3.4 1234 0 0"},
    {"IPADDRESS_FOR_ACCEPT", "", 0, "設定値無し(SECTION=SERVER_SETTING, KEY=IPADDRESS_FOR_ACCEPT)",
     "[] tarimuso 1.2.3.4 8080 1 1"},
    {"IPADDRESS_FOR_ACCEPT", "192.168.0.254", 0, nullptr, "[] tarimuso 192.168.0.254 8080 1 1"},
    {"IPADDRESS_FOR_ACCEPT", "192.168.0.255", -1, "設定値が不正です(SECTION=SERVER_SETTING, KEY=IPADDRESS_FOR_ACCEPT)",
     "[] tarimuso 192.168.0.255 1234 0 0"},
    {"IPADDRESS_FOR_ACCEPT", "256.0.0.1", -1, "設定値が不正です(SECTION=SERVER_SETTING, KEY=IPADDRESS_FOR_ACCEPT)",
     "[] tarimuso 256.0.0.1 1234 0 0"},
    {"IPADDRESS_FOR_ACCEPT", "-1.0.0.1", -1, "設定値が不正です(SECTION=SERVER_SETTING, KEY=IPADDRESS_FOR_ACCEPT)",
     "[] tarimuso -1.0.0.1 1234 0 0"},
    // The whole value must be the address: what is not four numbers joined by dots changes nothing.
    {"IPADDRESS_FOR_ACCEPT", "10", -1, "設定値が不正です(SECTION=SERVER_SETTING, KEY=IPADDRESS_FOR_ACCEPT)",
     "[] tarimuso 1.2.3.4 1234 0 0"},
    {"IPADDRESS_FOR_ACCEPT", "9.8.x.7", -1, "設定値が不正です(SECTION=SERVER_SETTING, KEY=IPADDRESS_FOR_ACCEPT)",
     "[] tarimuso 1.2.3.4 1234 0 0"},
    {"IPADDRESS_FOR_ACCEPT", "10.0.0.1.5", -1, "設定値が不正です(SECTION=SERVER_SETTING, KEY=IPADDRESS_FOR_ACCEPT)",
     "[] tarimuso 1.2.3.4 1234 0 0"},
    {"IPADDRESS_FOR_ACCEPT", "10.0. 0.1", -1, "設定値が不正です(SECTION=SERVER_SETTING, KEY=IPADDRESS_FOR_ACCEPT)",
     "[] tarimuso 1.2.3.4 1234 0 0"},
    {"IPADDRESS_FOR_ACCEPT", "10.0.0.1", 0, nullptr, "[] tarimuso 10.0.0.1 8080 1 1"},
    {"IPADDRESS_FOR_ACCEPT", "localhost", -1, "設定値が不正です(SECTION=SERVER_SETTING, KEY=IPADDRESS_FOR_ACCEPT)",
     "[] tarimuso 1.2.3.4 1234 0 0"},
    // Beyond 32 bits: fails instead of wrapping round to a small number.
    {"IPADDRESS_FOR_ACCEPT", "4294967297.0.0.1", -1,
     "設定値が不正です(SECTION=SERVER_SETTING, KEY=IPADDRESS_FOR_ACCEPT)", nullptr},
    // PORT_NUMBER_FOR_ACCEPT
    {"PORT_NUMBER_FOR_ACCEPT", nullptr, -1,
     "設定が見つかりません(SECTION=SERVER_SETTING, KEY=PORT_NUMBER_FOR_ACCEPT)", "[] tarimuso 127.0.0.1 1234 0 0"},
    {"PORT_NUMBER_FOR_ACCEPT", "", 0, "設定値無し(SECTION=SERVER_SETTING, KEY=PORT_NUMBER_FOR_ACCEPT)",
     "[] tarimuso 127.0.0.1 1234 1 1"},
    {"PORT_NUMBER_FOR_ACCEPT", "0", 0, nullptr, "[] tarimuso 127.0.0.1 0 1 1"},
    {"PORT_NUMBER_FOR_ACCEPT", "65535", 0, nullptr, "[] tarimuso 127.0.0.1 65535 1 1"},
    // The whole value must be the number ("18,213" once listened on 18, "182O3" on 182).
    {"PORT_NUMBER_FOR_ACCEPT", "8080x", -1, "設定値が不正です(SECTION=SERVER_SETTING, KEY=PORT_NUMBER_FOR_ACCEPT)",
     "[] tarimuso 127.0.0.1 1234 0 0"},
    {"PORT_NUMBER_FOR_ACCEPT", "18,213", -1, "設定値が不正です(SECTION=SERVER_SETTING, KEY=PORT_NUMBER_FOR_ACCEPT)",
     "[] tarimuso 127.0.0.1 1234 0 0"},
    {"PORT_NUMBER_FOR_ACCEPT", "182O3", -1, "設定値が不正です(SECTION=SERVER_SETTING, KEY=PORT_NUMBER_FOR_ACCEPT)",
     "[] tarimuso 127.0.0.1 1234 0 0"},
    {"PORT_NUMBER_FOR_ACCEPT", "  08080  ", 0, nullptr, "[] tarimuso 127.0.0.1 8080 1 1"},
    {"PORT_NUMBER_FOR_ACCEPT", "65536", -1, "設定値が不正です(SECTION=SERVER_SETTING, KEY=PORT_NUMBER_FOR_ACCEPT)",
     "[] tarimuso 127.0.0.1 65536 0 0"},
    {"PORT_NUMBER_FOR_ACCEPT", "-1", -1, "設定値が不正です(SECTION=SERVER_SETTING, KEY=PORT_NUMBER_FOR_ACCEPT)",
     "[] tarimuso 127.0.0.1 -1 0 0"},
    {"PORT_NUMBER_FOR_ACCEPT", "x80", -1, "設定値が不正です(SECTION=SERVER_SETTING, KEY=PORT_NUMBER_FOR_ACCEPT)",
     "[] tarimuso 127.0.0.1 1234 0 0"},
    {"PORT_NUMBER_FOR_ACCEPT", "4294967296", -1,
     "設定値が不正です(SECTION=SERVER_SETTING, KEY=PORT_NUMBER_FOR_ACCEPT)", nullptr},
    // SERVER_AUTO_START and ENABLE_ACCESSLOG: an empty value fails.
    {"SERVER_AUTO_START", nullptr, -1, "設定が見つかりません(SECTION=SERVER_SETTING, KEY=SERVER_AUTO_START)",
     "[] tarimuso 127.0.0.1 8080 0 0"},
    {"SERVER_AUTO_START", "", -1, "設定値が空です(SECTION=SERVER_SETTING, KEY=SERVER_AUTO_START)", "[] tarimuso 127.0.0.1 8080 0 0"},
    {"SERVER_AUTO_START", "0", 0, nullptr, "[] tarimuso 127.0.0.1 8080 0 1"},
    {"SERVER_AUTO_START", "2", -1, "設定値が不正です(SECTION=SERVER_SETTING, KEY=SERVER_AUTO_START)",
     "[] tarimuso 127.0.0.1 8080 2 0"},
    {"SERVER_AUTO_START", "on", -1, "設定値が不正です(SECTION=SERVER_SETTING, KEY=SERVER_AUTO_START)",
     "[] tarimuso 127.0.0.1 8080 0 0"},
    {"SERVER_AUTO_START", "1 #on", -1, "設定値が不正です(SECTION=SERVER_SETTING, KEY=SERVER_AUTO_START)",
     "[] tarimuso 127.0.0.1 8080 0 0"},
    {"ENABLE_ACCESSLOG", nullptr, -1, "設定が見つかりません(SECTION=SERVER_SETTING, KEY=ENABLE_ACCESSLOG)",
     "[] tarimuso 127.0.0.1 8080 1 0"},
    {"ENABLE_ACCESSLOG", "", -1, "設定値が空です(SECTION=SERVER_SETTING, KEY=ENABLE_ACCESSLOG)", "[] tarimuso 127.0.0.1 8080 1 0"},
    {"ENABLE_ACCESSLOG", "-1", -1, "設定値が不正です(SECTION=SERVER_SETTING, KEY=ENABLE_ACCESSLOG)",
     "[] tarimuso 127.0.0.1 8080 1 -1"},
    {"ENABLE_ACCESSLOG", "0", 0, nullptr, "[] tarimuso 127.0.0.1 8080 1 0"},
};

// Each row starts from the previous record and an empty trace, so both the record and the trace
// show only what this one load did.
TEST_F(ConfigTest, LoadFollowsTheRulesOfEveryKey) {
    for (const Test_LoadCase &structCase : D_STRUCT_TEST_LOAD_CASES) {
        // The label names the key and value of the row, so a failing check says which row it came
        // from.
        std::string stringCase = std::string(structCase.pcharKey != nullptr ? structCase.pcharKey : "(default file)") +
                                 "=" + (structCase.pcharValue != nullptr ? structCase.pcharValue : "(missing)");
        SetPreviousRecord();
        unlink(stringTracePath.c_str());
        // The file is rewritten for every row from the default with just this row's change.
        Test_WriteFile(stringConfigPath, Test_DefaultFileWith(structCase.pcharKey, structCase.pcharValue));
        EXPECT_EQ(structCase.intResult, Config_LoadSetting()) << stringCase;
        // Rows with a null record are checked only for their result and trace.
        if (structCase.pcharRecord != nullptr) {
            EXPECT_EQ(structCase.pcharRecord, Test_Record()) << stringCase;
        }
        // The trace is read for every row, even without a text to find, because every row checks
        // the password below.
        std::string stringTrace = Trace();
        if (structCase.pcharTrace != nullptr) {
            EXPECT_NE(std::string::npos, stringTrace.find(structCase.pcharTrace)) << stringCase;
        }
        // The password is never written in clear.
        EXPECT_EQ(std::string::npos, stringTrace.find("tarimuso")) << stringCase;
    }
}

// SHARED_FOLDERS at the edges of its buffers: the value's 2048 bytes and an item's 260.
TEST_F(ConfigTest, LoadRefusesFolderValuesBeyondTheirBuffers) {
    // Items of 255 bytes: eight of them joined by TABs make 8×255 + 7 = 2047 bytes, and the cut to
    // 2046 leaves the last item 254 bytes long, the longest joined value the loader takes.
    const std::string stringItem255(255, 'f');
    const std::string stringJoined2046 = [&] {
        std::string stringJoined;
        for (int intIndex = 0; intIndex < 8; ++intIndex) stringJoined += (intIndex > 0 ? "\t" : "") + stringItem255;
        return stringJoined.substr(0, 2046);
    }();
    ASSERT_EQ(2046u, stringJoined2046.size());
    const struct {
        std::string stringValue;
        int intResult;
        long longEntries;
        const char *pcharTrace;
    } structCases[] = {
        {stringJoined2046, 0, 8, nullptr},
        {stringJoined2046 + "f", -1, 0, "バッファ不足で読み込めません(SECTION=DOWNLOAD_SETTING, KEY=SHARED_FOLDERS)"},
        {std::string(3000, 'f'), -1, 0, "バッファ不足で読み込めません(SECTION=DOWNLOAD_SETTING, KEY=SHARED_FOLDERS)"},
        {std::string(259, 'f') + "\t" + std::string(259, 'g'), 0, 2, nullptr},
        {"a\t" + std::string(260, 'f') + "\tb", -1, 0,
         "設定値が不正です(フォルダパス長オーバ, SECTION=DOWNLOAD_SETTING, KEY=SHARED_FOLDERS)"},
    };
    // Each row starts from the "[old]" list, so a count of 0 shows that a failed load empties the
    // list rather than keeping the old one.
    for (const auto &structCase : structCases) {
        SetPreviousRecord();
        unlink(stringTracePath.c_str());
        Test_WriteFile(stringConfigPath, Test_DefaultFileWith("SHARED_FOLDERS", structCase.stringValue.c_str()));
        // The value's size labels the row, since the values themselves are too long to print.
        EXPECT_EQ(structCase.intResult, Config_LoadSetting()) << structCase.stringValue.size();
        // Two items of 259 bytes load as 2 entries; one byte past the 2046-byte value, or an item
        // of 260 bytes, gives 0.
        EXPECT_EQ(structCase.longEntries, Test_ListLength(Config_Setting.pstructSharedFolderList));
        if (structCase.pcharTrace != nullptr) {
            EXPECT_NE(std::string::npos, Trace().find(structCase.pcharTrace));
        }
    }
    // Items are whole and in file order.
    Test_WriteFile(stringConfigPath, Test_DefaultFileWith("SHARED_FOLDERS", stringJoined2046.c_str()));
    ASSERT_EQ(0, Config_LoadSetting());
    // The first entry is the whole 255-byte item, not a piece of it, so items are split only at
    // TABs.
    EXPECT_EQ(stringItem255, Config_Setting.pstructSharedFolderList->pcharFolderPath);
}

TEST_F(ConfigTest, KeysInTheWrongSectionOrWithoutTheFileAreMissing) {
    std::string stringFile = D_CHAR_TEST_DEFAULT_FILE;
    // 16 is the length of "[SERVER_SETTING]"; with the section renamed, its first key,
    // IPADDRESS_FOR_ACCEPT, is reported missing.
    stringFile.replace(stringFile.find("[SERVER_SETTING]"), 16, "[SERVER_SETTINGS]");
    Test_WriteFile(stringConfigPath, stringFile);
    EXPECT_EQ(-1, Config_LoadSetting());
    EXPECT_NE(std::string::npos,
              Trace().find("設定が見つかりません(SECTION=SERVER_SETTING, KEY=IPADDRESS_FOR_ACCEPT)"));
    // With no file at all, the load fails too.
    unlink(stringConfigPath.c_str());
    EXPECT_EQ(-1, Config_LoadSetting());
}

// A load with ENABLE_ACCESSLOG=0 must stop access log writing, so no access file appears;
// reloading the default file turns it on again and the line is written.
TEST_F(ConfigTest, LoadSwitchesTheAccessLog) {
    Test_WriteFile(stringConfigPath, Test_DefaultFileWith("ENABLE_ACCESSLOG", "0"));
    ASSERT_EQ(0, Config_LoadSetting());
    Log_OutputAccessLog("GET /download.html HTTP/1.1", D_LONG_LOG_ACCESSKIND_DOWNLOAD_APP);
    EXPECT_EQ("<missing>", Test_ReadFile(stringAccessPath));

    Test_WriteFile(stringConfigPath, D_CHAR_TEST_DEFAULT_FILE);
    ASSERT_EQ(0, Config_LoadSetting());
    Log_OutputAccessLog("GET /download.html HTTP/1.1", D_LONG_LOG_ACCESSKIND_DOWNLOAD_APP);
    EXPECT_NE(std::string::npos, Test_ReadFile(stringAccessPath).find("GET /download.html"));
}

// Saving over the default file must keep its comments and blank lines and change only the text
// after each "=".
TEST_F(ConfigTest, SaveChangesOnlyTheValuesAndLoadGivesTheRecordBack) {
    Test_WriteFile(stringConfigPath, D_CHAR_TEST_DEFAULT_FILE);
    Test_SetList({"C:\\ソフト", "D:\\share dir", "/home/u/表"});
    ASSERT_EQ(0, Config_SetCryptPassword("Abc123"));
    const long longAddress[4] = {192, 168, 0, 254};
    memcpy(Config_Setting.longIpAddress, longAddress, sizeof(longAddress));
    Config_Setting.longPortNumber = 0;
    Config_Setting.longServerAutoStart = 0;
    Config_Setting.longEnableAccessLog = 1;
    ASSERT_EQ(0, Test_Save());

    std::string stringExpected = D_CHAR_TEST_DEFAULT_FILE;
    // Replaces the first occurrence, which in the default file is the key's only line.
    auto Replace = [&](const char *pcharOld, const char *pcharNew) {
        stringExpected.replace(stringExpected.find(pcharOld), strlen(pcharOld), pcharNew);
    };
    // The list is saved as one value, its folders joined by TABs in list order.
    Replace("SHARED_FOLDERS=\r\n", "SHARED_FOLDERS=C:\\ソフト\tD:\\share dir\t/home/u/表\r\n");
    Replace("CRYPT_PASSWORD=tarimuso", "CRYPT_PASSWORD=Abc123");
    Replace("IPADDRESS_FOR_ACCEPT=127.0.0.1", "IPADDRESS_FOR_ACCEPT=192.168.0.254");
    Replace("PORT_NUMBER_FOR_ACCEPT=8080", "PORT_NUMBER_FOR_ACCEPT=0");
    // ENABLE_ACCESSLOG stays 1, so its line is left as it was.
    Replace("SERVER_AUTO_START=1", "SERVER_AUTO_START=0");
    EXPECT_EQ(stringExpected, Test_ReadFile(stringConfigPath));

    const std::string stringSaved = Test_Record();
    // The record is set apart from the saved values before loading, so an equal record proves the
    // load read them back.
    SetPreviousRecord();
    ASSERT_EQ(0, Config_LoadSetting());
    EXPECT_EQ(stringSaved, Test_Record());
    EXPECT_EQ("[C:\\ソフト|D:\\share dir|/home/u/表] Abc123 192.168.0.254 0 0 1", stringSaved);

    // An empty list and the largest joined list that the loader takes come back as they were.
    Config_ReplaceSharedFolderList(nullptr);
    ASSERT_EQ(0, Test_Save());
    ASSERT_EQ(0, Config_LoadSetting());
    EXPECT_EQ(nullptr, Config_Setting.pstructSharedFolderList);
    // 7×259 + 226 + 7 TABs = 2046 bytes, the longest joined value the loader accepts.
    Test_SetList({std::string(259, 'a'), std::string(259, 'b'), std::string(259, 'c'), std::string(259, 'd'),
                  std::string(259, 'e'), std::string(259, 'f'), std::string(259, 'g'), std::string(226, 'h')});
    const std::string stringLong = Test_Record();
    ASSERT_EQ(0, Test_Save());
    ASSERT_EQ(0, Config_LoadSetting());
    EXPECT_EQ(stringLong, Test_Record());
}

// Every number of the settings table at both ends of its range comes back from a save and a load, and one
// past either end is refused by the save (nothing written) and by the load, which names that key.
TEST_F(ConfigTest, EveryNumberOfTheTableLoadsBackWhatItSavesAndItsRangeIsKept) {
    long longCount = 0;
    // The key table is walked in full; finding each key by its name must return the same table
    // entry.
    const Config_Key *pstructKeys = Config_GetKeys(&longCount);
    long longNumbers = 0;
    for (long longIndex = 0; longIndex < longCount; ++longIndex) {
        const Config_Key *pstructKey = &pstructKeys[longIndex];
        EXPECT_EQ(pstructKey, Config_FindKey(pstructKey->pcharKey));
        // Only keys of the number kind are tested for range.
        if (pstructKey->longKind != D_LONG_CONFIG_KIND_NUMBER) continue;
        ++longNumbers;
        // For each end of the range: load the default, set the value, save without a notice, set a
        // different value, then load. The value read back must be the saved one.
        for (long longValue : {pstructKey->longMinimum, pstructKey->longMaximum}) {
            Test_WriteFile(stringConfigPath, D_CHAR_TEST_DEFAULT_FILE);
            ASSERT_EQ(0, Config_LoadSetting());
            Config_SetNumber(pstructKey, longValue);
            ASSERT_EQ(0, Config_SaveSetting(nullptr)) << pstructKey->pcharKey;
            // 1 or 0, chosen to differ from the saved value, so the load must be what restores it.
            Config_SetNumber(pstructKey, longValue == 0 ? 1 : 0);
            ASSERT_EQ(0, Config_LoadSetting()) << pstructKey->pcharKey;
            EXPECT_EQ(longValue, Config_GetNumber(pstructKey)) << pstructKey->pcharKey;
        }
        // One past each end: the save must refuse with the invalid-value notice and leave the
        // default file byte for byte.
        for (long longValue : {pstructKey->longMinimum - 1, pstructKey->longMaximum + 1}) {
            Test_WriteFile(stringConfigPath, D_CHAR_TEST_DEFAULT_FILE);
            ASSERT_EQ(0, Config_LoadSetting());
            Config_SetNumber(pstructKey, longValue);
            Config_Notice structNotice;
            EXPECT_EQ(-1, Config_SaveSetting(&structNotice)) << pstructKey->pcharKey;
            EXPECT_EQ(D_LONG_CONFIG_NOTICE_SAVE_INVALID, structNotice.longCode);
            EXPECT_EQ(D_CHAR_TEST_DEFAULT_FILE, Test_ReadFile(stringConfigPath)) << pstructKey->pcharKey;

            // The bad line goes right after the section header: its offset is that of
            // "[SECTION]\r\n" plus the section name's length plus 4 for the two brackets and the
            // CR LF. It comes before the default file's own line for the key, and the failure must
            // name that key with the inserted value.
            std::string stringFile = D_CHAR_TEST_DEFAULT_FILE;
            std::string stringLine = std::string(pstructKey->pcharKey) + "=" + std::to_string(longValue) + "\r\n";
            stringFile.insert(stringFile.find(std::string("[") + pstructKey->pcharSection + "]\r\n") +
                                  strlen(pstructKey->pcharSection) + 4,
                              stringLine);
            Test_WriteFile(stringConfigPath, stringFile);
            EXPECT_EQ(-1, Config_LoadSetting()) << stringLine;
            // Returns 0 because a load failure is recorded, and fills the notice with the failing
            // key and value.
            ASSERT_EQ(0, Config_GetLoadFailure(&structNotice));
            EXPECT_EQ(pstructKey, structNotice.pstructKey) << stringLine;
            EXPECT_EQ(std::to_string(longValue), structNotice.charValue);
        }
    }
    // The table must hold exactly five number keys.
    EXPECT_EQ(5, longNumbers);
}

// Saving with no file present writes only the two sections and their keys, with no comments or
// blank lines.
TEST_F(ConfigTest, SaveCreatesAMissingFile) {
    Config_ReplaceSharedFolderList(nullptr);
    ASSERT_EQ(0, Config_SetCryptPassword("pw"));
    const long longAddress[4] = {127, 0, 0, 1};
    memcpy(Config_Setting.longIpAddress, longAddress, sizeof(longAddress));
    Config_Setting.longPortNumber = 8080;
    Config_Setting.longServerAutoStart = 1;
    Config_Setting.longEnableAccessLog = 1;
    ASSERT_EQ(0, Test_Save());
    EXPECT_EQ(
        "[DOWNLOAD_SETTING]\r\nSHARED_FOLDERS=\r\nCRYPT_PASSWORD=pw\r\n[SERVER_SETTING]\r\n"
        "IPADDRESS_FOR_ACCEPT=127.0.0.1\r\nPORT_NUMBER_FOR_ACCEPT=8080\r\nSERVER_AUTO_START=1\r\nENABLE_ACCESSLOG=1\r\n",
        Test_ReadFile(stringConfigPath));
}

// The save refuses what the loader would refuse (or could not give back): an error box, the file untouched.
TEST_F(ConfigTest, SaveRefusesValuesThatTheLoaderWouldRefuse) {
    // Each case starts from a valid loaded record and changes one thing that the save must refuse.
    const struct {
        const char *pcharName;
        void (*pfnChange)(void);
    } structCases[] = {
        {"joined list of 2047", [] { Test_SetList({std::string(1023, 'a'), std::string(1023, 'b')}); }},
        {"item of 260", [] { Test_SetList({"a", std::string(260, 'b')}); }},
        {"item with a TAB", [] { Test_SetList({"a\tb"}); }},
        {"item with a line break", [] { Test_SetList({"a\r\nCRYPT_PASSWORD=x"}); }},
        {"empty item", [] { Test_SetList({"a", ""}); }},
        // The reader cuts blanks from the ends of the value and a pair of quotes round it.
        {"item beginning with a blank", [] { Test_SetList({" a", "b"}); }},
        {"item ending with a blank", [] { Test_SetList({"a", "b "}); }},
        {"middle item ending with a blank", [] { Test_SetList({"a", "b ", "c"}); }},
        {"list in quotes", [] { Test_SetList({"\"a", "b\""}); }},
        {"last octet 255", [] { Config_Setting.longIpAddress[3] = 255; }},
        {"octet 256", [] { Config_Setting.longIpAddress[0] = 256; }},
        {"negative octet", [] { Config_Setting.longIpAddress[1] = -1; }},
        {"port 65536", [] { Config_Setting.longPortNumber = 65536; }},
        {"port -1", [] { Config_Setting.longPortNumber = -1; }},
        {"auto start 2", [] { Config_Setting.longServerAutoStart = 2; }},
        {"access log -1", [] { Config_Setting.longEnableAccessLog = -1; }},
        {"password with a hyphen", [] { snprintf(Config_Setting.charCryptPassword, 33, "%s", "ab-c"); }},
    };
    for (const auto &structCase : structCases) {
        // The default file is rewritten first so that an unchanged file can be compared after the
        // refused save.
        Test_WriteFile(stringConfigPath, D_CHAR_TEST_DEFAULT_FILE);
        ASSERT_EQ(0, Config_LoadSetting());
        structCase.pfnChange();
        testing::internal::CaptureStderr();
        EXPECT_EQ(-1, Test_Save()) << structCase.pcharName;
        std::string stringNotices = testing::internal::GetCapturedStderr();
        // The box must be the save error for invalid values, at the very start of the output.
        EXPECT_EQ(0u, stringNotices.find(u8"設定保存エラー: 保存できない設定値があるため")) << structCase.pcharName;
        EXPECT_EQ(D_CHAR_TEST_DEFAULT_FILE, Test_ReadFile(stringConfigPath)) << structCase.pcharName;
    }
    // Nor is a missing file created.
    unlink(stringConfigPath.c_str());
    testing::internal::CaptureStderr();
    EXPECT_EQ(-1, Test_Save());
    // The box is captured only to keep it off the test output.
    testing::internal::GetCapturedStderr();
    EXPECT_EQ("<missing>", Test_ReadFile(stringConfigPath));
}

// A valid record, but a config path in a folder that does not exist: the save must fail at fopen,
// show the write error box and trace the failed call.
TEST_F(ConfigTest, SaveToAFileThatCannotBeOpenedShowsTheErrorBox) {
    Test_WriteFile(stringConfigPath, D_CHAR_TEST_DEFAULT_FILE);
    ASSERT_EQ(0, Config_LoadSetting());
    snprintf(Config_Setting.charConfigFilePath, sizeof(Config_Setting.charConfigFilePath), "%s/missing/config.ini",
             stringFolder.c_str());
    testing::internal::CaptureStderr();
    EXPECT_EQ(-1, Test_Save());
    EXPECT_EQ(u8"設定保存エラー: 設定ファイルに書き込めませんでした。 設定ファイルの場所と書き込み権限を確認してください。\n",
              testing::internal::GetCapturedStderr());
    EXPECT_NE(std::string::npos, Trace().find("外部処理が異常終了しました( fopen )"));
}

// Keys that cannot be written (here: files may not grow beyond 300 bytes, as on a full disk) are
// reported, and the file keeps its old content whole.
TEST_F(ConfigTest, SaveWhoseWritesFailReportsItAndKeepsTheFile) {
    // The config file is 464 bytes, so a limit of 300 bytes on file size stops the save from
    // writing a whole new copy.
    Test_WriteFile(stringConfigPath, D_CHAR_TEST_DEFAULT_FILE);
    ASSERT_EQ(0, Config_LoadSetting());
    ASSERT_EQ(0, Config_SetCryptPassword("changed"));
    longForceTraceFlag = 0;
    // Ignoring SIGXFSZ makes a write past the limit fail with an error instead of ending the
    // process.
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit structOld;
    ASSERT_EQ(0, getrlimit(RLIMIT_FSIZE, &structOld));
    struct rlimit structSmall = structOld;
    // Only the soft limit is lowered; the hard limit is unchanged, so the old limit can be set
    // again without privilege.
    structSmall.rlim_cur = 300;
    testing::internal::CaptureStderr();
    ASSERT_EQ(0, setrlimit(RLIMIT_FSIZE, &structSmall));
    int intResult = Test_Save();
    // Restored at once after the save, before anything else writes a file.
    setrlimit(RLIMIT_FSIZE, &structOld);
    std::string stringNotices = testing::internal::GetCapturedStderr();
    EXPECT_EQ(-1, intResult);
    EXPECT_EQ(0u, stringNotices.find(u8"設定保存エラー: 設定ファイルに書き込めませんでした。")) << stringNotices;
    EXPECT_EQ(D_CHAR_TEST_DEFAULT_FILE, Test_ReadFile(stringConfigPath));
    // The failed save must leave no ".tmp" file beside the config file, and the old content must
    // be whole.
    EXPECT_EQ("<missing>", Test_ReadFile(stringConfigPath + ".tmp"));
}

TEST_F(ConfigTest, DeleteSettingFilesDeletesOnlyConfigIniAndTellsTheUser) {
    Test_WriteFile(stringConfigPath, D_CHAR_TEST_DEFAULT_FILE);
    // The record is zeroed, path included, so the delete must find config.ini without it.
    memset(&Config_Setting, 0, sizeof(Config_Setting));
    testing::internal::CaptureStderr();
    EXPECT_EQ(0, ConfigNotice_DeleteSettingFiles());
    EXPECT_EQ(u8"アンインストール: 設定ファイルを削除しました。\n", testing::internal::GetCapturedStderr());
    EXPECT_EQ("<missing>", Test_ReadFile(stringConfigPath));
    // The trace file in the same folder must survive the delete.
    EXPECT_NE("<missing>", Test_ReadFile(stringTracePath));
    // The second time there is nothing to delete, and the user is told so.
    testing::internal::CaptureStderr();
    EXPECT_EQ(0, ConfigNotice_DeleteSettingFiles());
    EXPECT_EQ(u8"アンインストール: 削除する設定ファイルはありません。\n", testing::internal::GetCapturedStderr());
}

// Copies of the list and the password must keep their values after the record's list and password
// are replaced.
TEST_F(ConfigTest, CopiesAreTheCallersOwn) {
    Test_SetList({"a", "b"});
    ASSERT_EQ(0, Config_SetCryptPassword("pw1"));
    Config_SharedFolder *pstructCopy = nullptr;
    ASSERT_EQ(0, Config_CopySharedFolderList(&pstructCopy));
    char charPassword[33];
    ASSERT_EQ(0, Config_CopyCryptPassword(charPassword, sizeof(charPassword)));
    Config_ReplaceSharedFolderList(nullptr);
    ASSERT_EQ(0, Config_SetCryptPassword("pw2"));
    ASSERT_EQ(2, Test_ListLength(pstructCopy));
    EXPECT_STREQ("a", pstructCopy->pcharFolderPath);
    EXPECT_STREQ("b", pstructCopy->pstructNext->pcharFolderPath);
    EXPECT_STREQ("pw1", charPassword);
    Config_ReleaseSharedFolderList(&pstructCopy);
    // Releasing a list also sets the caller's pointer to null.
    EXPECT_EQ(nullptr, pstructCopy);

    char charSmall[3];
    // "pw2" needs 4 bytes, so a 3-byte buffer fails and is left holding an empty text.
    EXPECT_EQ(-1, Config_CopyCryptPassword(charSmall, sizeof(charSmall)));
    EXPECT_STREQ("", charSmall);
    // A password of 33 characters is refused and the stored one, "pw2", stays.
    EXPECT_EQ(-1, Config_SetCryptPassword("abcdefghijklmnopqrstuvwxyzABC0123"));
    ASSERT_EQ(0, Config_CopyCryptPassword(charPassword, sizeof(charPassword)));
    EXPECT_STREQ("pw2", charPassword);
}

// A writer replaces the list and the password (and reloads the file) while a reader copies them: every
// copy must be one whole state. Run under the sanitizer build, a copy of a freed list is caught too.
TEST_F(ConfigTest, ReaderCopiesWhileWriterReplaces) {
    Test_WriteFile(stringConfigPath, Test_DefaultFileWith("SHARED_FOLDERS", "f1\tf2\tf3"));
    // The writer and reader run many rounds of loads; the trace is not needed here.
    longForceTraceFlag = 0;
    // Atomic so that the reader's loop sees the writer's last store without a data race.
    std::atomic<bool> atomicboolDone{false};
    std::thread threadWriter([&] {
        for (int intRound = 0; intRound < 3000; ++intRound) {
            // Rounds cycle between two set states and a reload of the file, which gives
            // "f1|f2|f3|" and "tarimuso". Before the writer's first round the record is still all
            // zero, so an empty list and empty password are accepted too.
            switch (intRound % 3) {
            case 0: Test_SetList({"a1", "a2"}); Config_SetCryptPassword("aaaa"); break;
            case 1: Test_SetList({"b1", "b2", "b3", "b4"}); Config_SetCryptPassword("bbbbbbbb"); break;
            default: Config_LoadSetting(); break;
            }
        }
        atomicboolDone = true;
    });
    long longCopies = 0;
    // Runs until the writer is done and at least 100 copies have been taken, so the check happens
    // even if the writer finishes first.
    while (!atomicboolDone || longCopies < 100) {
        Config_SharedFolder *pstructCopy = nullptr;
        ASSERT_EQ(0, Config_CopySharedFolderList(&pstructCopy));
        std::string stringList;
        for (const Config_SharedFolder *pstructEntry = pstructCopy; pstructEntry != nullptr;
             pstructEntry = pstructEntry->pstructNext) {
            stringList += std::string(pstructEntry->pcharFolderPath) + "|";
        }
        // Each copy is released in its own round, so copies never pile up.
        Config_ReleaseSharedFolderList(&pstructCopy);
        EXPECT_TRUE(stringList == "" || stringList == "a1|a2|" || stringList == "b1|b2|b3|b4|" ||
                    stringList == "f1|f2|f3|")
            << stringList;
        char charPassword[33];
        // 33 bytes holds the longest password, 32 characters, plus its NUL.
        ASSERT_EQ(0, Config_CopyCryptPassword(charPassword, sizeof(charPassword)));
        std::string stringPassword = charPassword;
        EXPECT_TRUE(stringPassword == "" || stringPassword == "aaaa" || stringPassword == "bbbbbbbb" ||
                    stringPassword == "tarimuso")
            << stringPassword;
        ++longCopies;
    }
    // The writer is joined before the test ends, so it never outlives the fixture's TearDown.
    threadWriter.join();
}

}  // namespace
