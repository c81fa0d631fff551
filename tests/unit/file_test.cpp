// File data reading: from an offset to the end, every failure with its own trace text, and files
// beyond the 32-bit lengths of the wire.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "config/config.h"
#include "folder_fixture.h"
#include "log/log.h"
#include "server/server_publication.h"

namespace {

// What Load returns: intResult starts as Server_LoadFileData's result and is replaced by
// Server_ReadFileData's when the load succeeds; stringData holds the bytes read.
struct Piece {
    int intResult;
    std::string stringData;
};

// Opens and reads the remainder with the trace on; the output places must stay as they were on failure.
Piece Load(const std::string &stringPath, long longOffset, std::string *pstringTrace) {
    // The log size is taken first so that TodayLog below returns only the entries written during
    // this call.
    size_t sizeTraceBefore = TodayLogSize("log");
    // The sentinel FILE and the length -7 are values that a failing load must leave untouched; the
    // else branch checks both.
    static FILE fileSentinel;
    FILE *pfileData = &fileSentinel;
    long longLength = -7;
    // Forcing the trace on makes every failure write its text, which EveryFailureIsReportedInOrder
    // searches for.
    longForceTraceFlag = 1;
    // Everything below the temporary folders is published.
    Config_SharedFolder *pstructShares = MakeFolderList({"/tmp"});
    Piece structPiece = {Server_LoadFileData(stringPath.c_str(), longOffset, pstructShares, &pfileData, &longLength),
                         ""};
    // The share list is released before reading, so the read works from the opened FILE alone.
    Config_ReleaseSharedFolderList(&pstructShares);
    if (structPiece.intResult == 0) {
        EXPECT_GT(longLength, 0);
        // The buffer is sized to the reported remainder: "five" (5 bytes) at offset 2 gives a
        // length of 3 and "cde".
        structPiece.stringData.assign(static_cast<size_t>(longLength), '\0');
        structPiece.intResult = Server_ReadFileData(
            pfileData, reinterpret_cast<unsigned char *>(&structPiece.stringData[0]), longLength);
        // Closed only on success; on failure pfileData still points at the sentinel.
        fclose(pfileData);
    } else {
        EXPECT_EQ(&fileSentinel, pfileData);
        EXPECT_EQ(-7, longLength);
    }
    longForceTraceFlag = 0;
    *pstringTrace = TodayLog("log", sizeTraceBefore);
    return structPiece;
}

// Each test gets a fresh temporary folder, removed again afterwards.
class FileTest : public ::testing::Test {
  protected:
    std::string stringTemp;
    void SetUp() override { stringTemp = CreateTempFolder(); }
    void TearDown() override { RemoveTempFolder(stringTemp); }
};

TEST_F(FileTest, ReadsFromTheOffsetToTheEnd) {
    WriteFile(stringTemp + "/five", "abcde");
    WriteFile(stringTemp + u8"/表計算.csv", "1,2\n");
    struct Case {
        std::string stringPath;
        long longOffset;
        const char *pcharExpected;
    };
    const std::vector<Case> vectorCases = {
        {stringTemp + "/five", 0, "abcde"},
        {stringTemp + "/five", 2, "cde"},
        {stringTemp + "/five", 4, "e"},
        {stringTemp + "/表計算.csv", 0, "1,2\n"},
    };
    for (const Case &structCase : vectorCases) {
        std::string stringTrace;
        Piece structPiece = Load(structCase.stringPath, structCase.longOffset, &stringTrace);
        EXPECT_EQ(0, structPiece.intResult) << structCase.longOffset;
        EXPECT_EQ(structCase.pcharExpected, structPiece.stringData) << structCase.longOffset;
    }
}

TEST_F(FileTest, EveryFailureIsReportedInOrder) {
    WriteFile(stringTemp + "/five", "abcde");
    WriteFile(stringTemp + "/empty", "");
    MakeFolder(stringTemp + "/folder");
    // Just past what the wire can carry from offset 0, and a tail that it can.
    WriteSparseFile(stringTemp + "/big", 0x80000000LL + 16, "0123456789abcdefg");
    struct Case {
        const char *pcharName;
        std::string stringPath;
        long longOffset;
        const char *pcharTrace;
    };
    // Offset 5 of a 5-byte file leaves nothing to read and fails in fread like the empty file,
    // while offset 6 gets its own message. The most negative long is still reported as a negative
    // offset.
    const std::vector<Case> vectorCases = {
        {"missing file", stringTemp + "/missing", 0, "Platform_GetFileStatus 異常終了(FormatMessage="},
        {"a folder", stringTemp + "/folder", 0, "フォルダはファイルとして読めません("},
        {"offset at the end", stringTemp + "/five", 5, "fread 異常終了 (return=0, FormatMessage="},
        {"empty file", stringTemp + "/empty", 0, "fread 異常終了 (return=0, FormatMessage="},
        {"offset past the end", stringTemp + "/five", 6, "オフセットがファイルの終わりを超えています(サイズ=5, オフセット=6)"},
        {"negative offset", stringTemp + "/five", -1, "オフセットが負です(オフセット=-1)"},
        {"most negative offset", stringTemp + "/five", -2147483647L - 1, "オフセットが負です(オフセット=-2147483648)"},
        {"remainder beyond the wire", stringTemp + "/big", 0, "送信可能なサイズを超えています"},
    };
    for (const Case &structCase : vectorCases) {
        std::string stringTrace;
        Piece structPiece = Load(structCase.stringPath, structCase.longOffset, &stringTrace);
        // Every case must return -1, and the trace must contain its own text.
        EXPECT_EQ(-1, structPiece.intResult) << structCase.pcharName;
        EXPECT_NE(std::string::npos, stringTrace.find(structCase.pcharTrace)) << structCase.pcharName;
    }
    // A remainder that fits, more than 2 GiB into the file.
    std::string stringTrace;
    Piece structTail = Load(stringTemp + "/big", 0x7FFFFFFFL, &stringTrace);
    EXPECT_EQ(0, structTail.intResult);
    EXPECT_EQ("0123456789abcdefg", structTail.stringData);
}

}  // namespace
