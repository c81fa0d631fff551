// The settings of the sealed commands: access.key beside config.ini (made when missing, kept, replaced,
// deleted with the settings) and the switches that the default file does not name (ACCEPT_LEGACY_COMMANDS,
// SEAL_FILE_CONTENTS).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <string>

#include "config/config.h"
#include "crypt/sealed.h"
#include "log/log.h"
#include "test_files.h"

namespace {

// Writes the text in binary mode, so CR LF and every byte reach the file as given; a failed open
// ends only this helper through ASSERT_NE, and the calling test goes on.
void Test_WriteFile(const std::string &stringPath, const std::string &stringText) {
    FILE *pfileWrite = fopen(stringPath.c_str(), "wb");
    ASSERT_NE(nullptr, pfileWrite);
    fwrite(stringText.data(), 1, stringText.size(), pfileWrite);
    fclose(pfileWrite);
}

std::string Test_KeyHex(void) {
    unsigned char ucharKey[D_LONG_CRYPT_SEALED_KEY_LENGTH];
    if (Config_CopyAccessKey(ucharKey) != 0) return "<none>";
    char charHex[2 * D_LONG_CRYPT_SEALED_KEY_LENGTH + 1];
    for (long longIndex = 0; longIndex < D_LONG_CRYPT_SEALED_KEY_LENGTH; ++longIndex) {
        // Each snprintf of size 3 writes two digits and a NUL that the next byte's digits
        // overwrite; the last one leaves the terminator in the array's final byte.
        snprintf(charHex + 2 * longIndex, 3, "%02x", ucharKey[longIndex]);
    }
    return charHex;
}

// Each test starts with neither config.ini nor access.key in the test folder, a zeroed
// Config_Setting whose config path points there, and both switches at known values.
class AccessKeyTest : public ::testing::Test {
protected:
    void SetUp() override {
        setlocale(LC_CTYPE, "C.UTF-8");
        stringFolder = Test_Folder();
        stringConfigPath = stringFolder + "/config.ini";
        stringKeyPath = stringFolder + "/access.key";
        // Leftovers of an earlier run are removed, so that each test begins as a first start
        // would.
        unlink(stringConfigPath.c_str());
        unlink(stringKeyPath.c_str());
        // Clears whatever an earlier test left in the settings before the config path is set
        // again.
        memset(&Config_Setting, 0, sizeof(Config_Setting));
        snprintf(Config_Setting.charConfigFilePath, sizeof(Config_Setting.charConfigFilePath), "%s",
                 stringConfigPath.c_str());
        // Set after the memset, which would leave ACCEPT_LEGACY_COMMANDS at 0 although its value
        // when absent is 1.
        Config_SetAcceptLegacyCommands(1);
        Config_SetSealFileContents(0);
    }
    void TearDown() override {
        // Ends the configuration before its files are removed; SetUp removes them too, in case a
        // test stopped early.
        Config_Finalize();
        unlink(stringConfigPath.c_str());
        unlink(stringKeyPath.c_str());
    }
    // The default file as the first start writes it.
    std::string DefaultFile(void) {
        // The default file comes from the same call a first start uses and is read back as bytes;
        // a failed call is reported, but the read still runs.
        EXPECT_EQ(0, Config_Create_DefaultIniFile());
        return Test_ReadFile(stringConfigPath);
    }

    std::string stringFolder;
    std::string stringConfigPath;
    std::string stringKeyPath;
};

TEST_F(AccessKeyTest, FirstStartMakesAPrivateKeyFileAndLaterStartsKeepIt) {
    testing::internal::CaptureStderr();
    ASSERT_EQ(0, Config_Initialize(nullptr));
    testing::internal::GetCapturedStderr();
    std::string stringFile = Test_ReadFile(stringKeyPath);
    // 44 bytes: the 43-character key text that Crypt_DecodeAccessKey accepts, then LF.
    ASSERT_EQ(44u, stringFile.size());
    EXPECT_EQ('\n', stringFile[43]);
    unsigned char ucharFromFile[D_LONG_CRYPT_SEALED_KEY_LENGTH];
    ASSERT_EQ(0, Crypt_DecodeAccessKey(stringFile.substr(0, 43).c_str(), ucharFromFile));
    char charText[D_LONG_CRYPT_SEALED_KEYTEXT_LENGTH + 1];
    ASSERT_EQ(0, Config_CopyAccessKeyText(charText, sizeof(charText)));
    EXPECT_EQ(stringFile.substr(0, 43), charText);
    // A buffer one byte short of the text and its NUL is refused, not filled with a cut text.
    EXPECT_EQ(-1, Config_CopyAccessKeyText(charText, sizeof(charText) - 1));
    struct stat structStatus;
    ASSERT_EQ(0, stat(stringKeyPath.c_str(), &structStatus));
    // The mask keeps the permission and special bits and drops the file type, so only owner read
    // and write may be set.
    EXPECT_EQ(0600u, structStatus.st_mode & 07777u);
    // The key is written through the ".tmp" path (a folder there makes the rotation below fail),
    // and nothing is left at that path after a first start.
    EXPECT_EQ("<missing>", Test_ReadFile(stringKeyPath + ".tmp"));

    // A later start reads the same key; the file is not written again.
    std::string stringKey = Test_KeyHex();
    // With the file read-only, the load must work by reading alone; the next lines check that the
    // key and the file did not change.
    ASSERT_EQ(0, chmod(stringKeyPath.c_str(), 0400));
    ASSERT_EQ(0, Config_LoadAccessKey());
    EXPECT_EQ(stringKey, Test_KeyHex());
    EXPECT_EQ(stringFile, Test_ReadFile(stringKeyPath));
    // So does a key written by hand with CR LF.
    ASSERT_EQ(0, chmod(stringKeyPath.c_str(), 0600));
    // The same 43 characters ended by CR LF must give the same key, so the line break is not part
    // of the key text.
    Test_WriteFile(stringKeyPath, stringFile.substr(0, 43) + "\r\n");
    ASSERT_EQ(0, Config_LoadAccessKey());
    EXPECT_EQ(stringKey, Test_KeyHex());
}

TEST_F(AccessKeyTest, AFileWithoutAKeyIsReplacedAndRotationUnpairs) {
    // Whatever each file holds (nothing, no key text, key text with more after it, or a
    // 43-character text), the load must leave a file of key text plus LF that decodes.
    const char *pcharBadFiles[] = {"", "not a key\n", "AwoRGB8mLTQ7QklQV15lbHN6gYiPlp2kq7K5wMfO1dw extra\n",
                                   "AwoRGB8mLTQ7QklQV15lbHN6gYiPlp2kq7K5wMfO1dx\n"};
    for (const char *pcharBad : pcharBadFiles) {
        Test_WriteFile(stringKeyPath, pcharBad);
        ASSERT_EQ(0, Config_LoadAccessKey()) << pcharBad;
        std::string stringFile = Test_ReadFile(stringKeyPath);
        ASSERT_EQ(44u, stringFile.size()) << pcharBad;
        unsigned char ucharKey[D_LONG_CRYPT_SEALED_KEY_LENGTH];
        EXPECT_EQ(0, Crypt_DecodeAccessKey(stringFile.substr(0, 43).c_str(), ucharKey));
    }
    std::string stringBefore = Test_KeyHex();
    std::string stringFileBefore = Test_ReadFile(stringKeyPath);
    // Rotation changes both the key in use and the file; the load after it must accept the file
    // the rotation wrote.
    ASSERT_EQ(0, Config_RotateAccessKey());
    EXPECT_NE(stringBefore, Test_KeyHex());
    EXPECT_NE(stringFileBefore, Test_ReadFile(stringKeyPath));
    ASSERT_EQ(0, Config_LoadAccessKey());

    // A key that cannot be written leaves the old one in use.
    std::string stringInUse = Test_KeyHex();
    // A folder at the ".tmp" path keeps the new key from being written, so the rotation fails with
    // -1 and the key loaded before stays in use.
    ASSERT_EQ(0, mkdir((stringKeyPath + ".tmp").c_str(), 0700));
    EXPECT_EQ(-1, Config_RotateAccessKey());
    // The folder is removed before the check, so TearDown and later tests find the path free.
    rmdir((stringKeyPath + ".tmp").c_str());
    EXPECT_EQ(stringInUse, Test_KeyHex());
}

TEST_F(AccessKeyTest, DeleteSettingFilesDeletesTheKeyToo) {
    // Any content makes config.ini exist; the key is loaded so that there is an access.key to
    // delete.
    Test_WriteFile(stringConfigPath, "x");
    ASSERT_EQ(0, Config_LoadAccessKey());
    // The captured messages are read and dropped, keeping them out of the test output.
    testing::internal::CaptureStderr();
    EXPECT_EQ(0, Config_DeleteSettingFiles(nullptr));
    testing::internal::GetCapturedStderr();
    EXPECT_EQ("<missing>", Test_ReadFile(stringKeyPath));
    EXPECT_EQ("<missing>", Test_ReadFile(stringConfigPath));
}

TEST_F(AccessKeyTest, OptionalSwitchesHaveTheirValueWhenAbsentAndTheDefaultFileStaysAsItIs) {
    const std::string stringDefault = DefaultFile();
    // Each switch line is inserted right after this line of the default file, which places it in
    // [SERVER_SETTING].
    const std::string stringServer = "ENABLE_ACCESSLOG=1\r\n";
    // Each switch of [SERVER_SETTING] that the default file does not name, with its value when absent.
    const struct {
        const char *pcharKey;
        long longAbsent;
        long (*pfnGet)(void);
        void (*pfnSet)(long);
    } structSwitches[] = {
        {"ACCEPT_LEGACY_COMMANDS", 1, Config_GetAcceptLegacyCommands, Config_SetAcceptLegacyCommands},
        {"SEAL_FILE_CONTENTS", 0, Config_GetSealFileContents, Config_SetSealFileContents},
    };
    for (const auto &structSwitch : structSwitches) {
        const std::string stringKey = structSwitch.pcharKey;
        // The switch's other value: 0 for ACCEPT_LEGACY_COMMANDS, 1 for SEAL_FILE_CONTENTS.
        const long longOther = 1 - structSwitch.longAbsent;
        std::string stringLower = stringKey;
        // A lowercase name with blanks around the value checks that the key is matched without
        // regard to case and that the value is trimmed.
        for (char &charKey : stringLower) charKey = static_cast<char>(tolower(static_cast<unsigned char>(charKey)));
        // A line (none: absent), what the load gives, and the switch then (a failed load keeps what was
        // there before: -1 here).
        const struct {
            std::string stringLine;
            int intResult;
            long longValue;
        } structCases[] = {
            {"", 0, structSwitch.longAbsent},
            {stringKey + "=0", 0, 0},
            {stringKey + "=1", 0, 1},
            {stringKey + "=2", -1, -1},
            {stringKey + "=", -1, -1},
            {stringLower + "= " + std::to_string(longOther) + " ", 0, longOther},
        };
        for (const auto &structCase : structCases) {
            const std::string stringName =
                structCase.stringLine.empty() ? stringKey + " absent" : structCase.stringLine;
            std::string stringFile = stringDefault;
            if (!structCase.stringLine.empty()) {
                stringFile.insert(stringFile.find(stringServer) + stringServer.size(), structCase.stringLine + "\r\n");
            }
            Test_WriteFile(stringConfigPath, stringFile);
            // -1 is neither value, so after a failed load it shows that the switch was left
            // untouched.
            structSwitch.pfnSet(-1);
            EXPECT_EQ(structCase.intResult, Config_LoadSetting()) << stringName;
            EXPECT_EQ(structCase.longValue, structSwitch.pfnGet()) << stringName;
        }

        // A save with the switch at its default leaves the default file byte for byte; the other value adds
        // the line (and no other), and the default again keeps the line with its value.
        Test_WriteFile(stringConfigPath, stringDefault);
        ASSERT_EQ(0, Config_LoadSetting());
        ASSERT_EQ(0, Config_SaveSetting(nullptr));
        EXPECT_EQ(stringDefault, Test_ReadFile(stringConfigPath)) << stringKey;
        structSwitch.pfnSet(longOther);
        ASSERT_EQ(0, Config_SaveSetting(nullptr));
        const std::string stringOther = stringKey + "=" + std::to_string(longOther) + "\r\n";
        // The expected file is the default with its last two bytes moved after the new line: the
        // line lands just before the file's final CR LF.
        EXPECT_EQ(stringDefault.substr(0, stringDefault.size() - 2) + stringOther + "\r\n",
                  Test_ReadFile(stringConfigPath));
        structSwitch.pfnSet(structSwitch.longAbsent);
        ASSERT_EQ(0, Config_LoadSetting());
        // The switch was set to its absent value first, so only the load from the saved line can
        // give longOther.
        EXPECT_EQ(longOther, structSwitch.pfnGet()) << stringKey;
        structSwitch.pfnSet(structSwitch.longAbsent);
        ASSERT_EQ(0, Config_SaveSetting(nullptr));
        const std::string stringAbsent = stringKey + "=" + std::to_string(structSwitch.longAbsent) + "\r\n";
        // Once the line exists, saving the default value keeps the line and writes that value into
        // it.
        EXPECT_NE(std::string::npos, Test_ReadFile(stringConfigPath).find(stringAbsent)) << stringKey;
    }
}

}  // namespace
