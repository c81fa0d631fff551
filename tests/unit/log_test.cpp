// The log writers: entry formats, refused values, the day's file, and whole lines under contention.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "log/log.h"
#include "platform/platform.h"
#include "test_files.h"

namespace {

// Time that FixedClock hands out. SetClock fills it, and each test installs FixedClock through
// Log_SetClock in SetUp.
struct tm structFixedTime;
long longFixedMilliseconds = 0;

// Copies the set time and milliseconds out and returns 0, so the writers see the same instant
// until SetClock changes it.
int FixedClock(struct tm *pstructTime, long *plongMilliseconds) {
    *pstructTime = structFixedTime;
    *plongMilliseconds = longFixedMilliseconds;
    return 0;
}

// Converts calendar values to struct tm's rules. For example, SetClock(2011, 9, 20, ...) stores
// tm_year 111 and tm_mon 8, and the log prints 2011/09/20.
void SetClock(int intYear, int intMonth, int intDay, int intHour, int intMinute, int intSecond, long longMs) {
    // Zeroing first keeps fields not set here, such as tm_wday or tm_isdst, from carrying over
    // from an earlier call.
    structFixedTime = {};
    structFixedTime.tm_year = intYear - 1900;
    structFixedTime.tm_mon = intMonth - 1;
    structFixedTime.tm_mday = intDay;
    structFixedTime.tm_hour = intHour;
    structFixedTime.tm_min = intMinute;
    structFixedTime.tm_sec = intSecond;
    longFixedMilliseconds = longMs;
}


class LogTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Default instant for each test is 2011/09/20 16:34:40.005. That is why expected lines
        // start with that stamp and the files are named 20110920.
        SetClock(2011, 9, 20, 16, 34, 40, 5);
        Log_SetClock(FixedClock);
        // Switched on again for each test, since one test turns the access log off.
        Log_SetAccessLogEnabled(1);
        longForceTraceFlag = 0;
        // Both days' files are removed so each test starts without them. A file that was never
        // written reads back as "<missing>", and the tests compare against that.
        for (const char *pcharDate : {"20110920", "20110921"}) {
            std::remove(Test_LogPath("log", pcharDate).c_str());
            std::remove(Test_LogPath("access", pcharDate).c_str());
        }
    }
    void TearDown() override {
        // Hands nullptr to Log_SetClock and clears the trace flag, so this fixture's clock and
        // flag are not left set after the test.
        Log_SetClock(nullptr);
        longForceTraceFlag = 0;
    }
    std::string Trace() { return Test_ReadFile(Test_LogPath("log", "20110920")); }
    std::string Access() { return Test_ReadFile(Test_LogPath("access", "20110920")); }
};

TEST_F(LogTest, TraceEntriesHaveTheirExactFormat) {
    struct Case {
        long longLevel;
        const char *pcharFunction;
        const char *pcharMessage;
        long longLine;
        long longFlag;
        std::string stringExpected;
    };
    // A 32-byte name fills the name column with no padding. A 40-byte name shows the column is a
    // minimum width, not a cut.
    const std::string stringName32(32, 'f');
    const std::string stringName40(40, 'g');
    // Layout: stamp, level label padded to 13 columns, function name padded to 32, line number
    // with at least four digits (7 gives 0007, 12345 stays whole), two tabs, "- ", the message, a
    // blank and CRLF. CR and LF inside a message become blanks, and % signs are written as they
    // are.
    const std::vector<Case> vectorCases = {
        {1, "Config_LoadSetting", "処理開始", 7, 1,
         "2011/09/20 16:34:40.005: [WARNING]    Config_LoadSetting              (line=0007)\t\t- 処理開始 \r\n"},
        {2, "F", "w", 12345, 0, "2011/09/20 16:34:40.005: [WARNING]    F" + std::string(31, ' ') + "(line=12345)\t\t- w \r\n"},
        {3, "F", "e", 1, 0, "2011/09/20 16:34:40.005: [ERROR]      F" + std::string(31, ' ') + "(line=0001)\t\t- e \r\n"},
        {4, "F", "i", 1, 0, "2011/09/20 16:34:40.005: [INFOMATION] F" + std::string(31, ' ') + "(line=0001)\t\t- i \r\n"},
        {5, "F", "q", 1, 0, "2011/09/20 16:34:40.005: [QUESTION]   F" + std::string(31, ' ') + "(line=0001)\t\t- q \r\n"},
        {2, stringName32.c_str(), "", 1, 0, "2011/09/20 16:34:40.005: [WARNING]    " + stringName32 + "(line=0001)\t\t-  \r\n"},
        {2, stringName40.c_str(), "x", 1, 0, "2011/09/20 16:34:40.005: [WARNING]    " + stringName40 + "(line=0001)\t\t- x \r\n"},
        {2, "F", "A\r\nB", 1, 0, "2011/09/20 16:34:40.005: [WARNING]    F" + std::string(31, ' ') + "(line=0001)\t\t- A  B \r\n"},
        {2, "F", "100%s%d", 1, 0, "2011/09/20 16:34:40.005: [WARNING]    F" + std::string(31, ' ') + "(line=0001)\t\t- 100%s%d \r\n"},
    };
    for (const Case &structCase : vectorCases) {
        // SetUp runs again for each case so the file holds only that case's entry. The first case
        // turns the flag on for its level-1 entry.
        SetUp();
        longForceTraceFlag = structCase.longFlag;
        EXPECT_EQ(0, Log_OutputTraceLog(structCase.pcharFunction, structCase.pcharMessage, structCase.longLevel,
                                        structCase.longLine));
        EXPECT_EQ(structCase.stringExpected, Trace()) << "level " << structCase.longLevel;
    }
}

TEST_F(LogTest, AccessEntriesHaveTheirExactFormat) {
    const std::vector<std::pair<long, std::string>> vectorCases = {
        {0, "[SERVER START]  "},   {1, "[SERVER STOP]   "},   {10, "[INVALID REQ]   "},
        {11, "[DOWNLOAD APP]  "}, {12, "[FILE LIST]     "}, {13, "[DOWNLOAD FILE] "},
        {14, "[WEB CLIENT]    "},
        {20, "[AUTH FAILED]   "}, {21, "[ADDRESS LOCKED]"}, {22, "[REFUSED]       "},
    };
    std::string stringExpected;
    for (const auto &pairCase : vectorCases) {
        EXPECT_EQ(0, Log_OutputAccessLog("GET / HTTP/1.1\r\n", pairCase.first));
        // The request's CR LF become two blanks, and one more blank closes the text, so "GET /
        // HTTP/1.1" is followed by three blanks before CRLF. Entries accumulate in one file
        // because SetUp is not rerun between kinds.
        stringExpected += "2011/09/20 16:34:40.005: " + pairCase.second + " GET / HTTP/1.1   \r\n";
    }
    EXPECT_EQ(stringExpected, Access());
}

TEST_F(LogTest, AScopeWritesTheStartAndTheEndThatItsResultSays) {
    // The end is read from the watched result when the scope closes, not when it is made; a scope
    // without a result always ends well. Nothing is written while the trace flag is off.
    const std::string stringHead = "2011/09/20 16:34:40.005: [WARNING]    Scoped" + std::string(26, ' ') + "(line=0042)\t\t- ";
    struct Case {
        long longFlag;
        bool boolWatched;
        int intEnd;
        std::string stringExpected;
    };
    const std::vector<Case> vectorCases = {
        {1, true, 0, stringHead + "処理開始 \r\n" + stringHead + "正常終了 \r\n"},
        {1, true, -1, stringHead + "処理開始 \r\n" + stringHead + "異常終了 \r\n"},
        {1, false, -1, stringHead + "処理開始 \r\n" + stringHead + "正常終了 \r\n"},
        {0, true, -1, "<missing>"},
    };
    for (const Case &structCase : vectorCases) {
        SetUp();
        longForceTraceFlag = structCase.longFlag;
        {
            int intResult = 0;
            // intResult is declared before the scope, so it is still alive when the scope's
            // destructor reads it. The assignment after construction is the value the end entry
            // must show.
            Log_Scope structScope("Scoped", 42, structCase.boolWatched ? &intResult : nullptr);
            intResult = structCase.intEnd;
        }
        EXPECT_EQ(structCase.stringExpected, Trace()) << structCase.intEnd;
    }
}

TEST_F(LogTest, ControlBytesAreWrittenEscapedInBothLogs) {
    // Bytes that came from the network must not act on whatever shows the log; CR and LF stay blanks,
    // double-byte characters stay whole (表 ends with 0x5C), a lead byte without its trail is escaped.
    const std::vector<std::pair<std::string, std::string>> vectorCases = {
        {"GET /\x1b[2J\x07\x08\x1a\x7f", "GET /\\x1b[2J\\x07\\x08\\x1a\\x7f"},
        {"a\tb\r\nc", "a\\x09b  c"},
        {"表\x83\x1b", "表\\x83\\x1b"},
        {"\x83", "\\x83"},
    };
    longForceTraceFlag = 1;
    for (const auto &pairCase : vectorCases) {
        SetUp();
        longForceTraceFlag = 1;
        // The same input goes to both writers, so both logs must escape it alike. A trace-level
        // entry with the flag on is printed under the WARNING label.
        EXPECT_EQ(0, Log_OutputAccessLog(pairCase.first.c_str(), D_LONG_LOG_ACCESSKIND_INVALID_REQ));
        EXPECT_EQ(0, Log_OutputTraceLog("F", pairCase.first.c_str(), D_LONG_LOG_LEVEL_TRACE, 1));
        EXPECT_EQ("2011/09/20 16:34:40.005: [INVALID REQ]    " + pairCase.second + " \r\n", Access());
        EXPECT_EQ("2011/09/20 16:34:40.005: [WARNING]    F" + std::string(31, ' ') + "(line=0001)\t\t- " +
                      pairCase.second + " \r\n",
                  Trace());
    }
}

TEST_F(LogTest, RefusedAndDroppedEntriesTouchNoFile) {
    // Levels 0, 6 and -1 lie outside the 1 to 5 written in the format test and are refused with
    // -1.
    for (long longLevel : {0L, 6L, -1L}) EXPECT_EQ(-1, Log_OutputTraceLog("F", "m", longLevel, 1));
    // A trace-level entry while the flag is off is not an error: it returns 0 and writes nothing.
    EXPECT_EQ(0, Log_OutputTraceLog("F", "dropped while the flag is off", D_LONG_LOG_LEVEL_TRACE, 1));
    for (long longKind : {2L, 9L, 15L, -1L}) EXPECT_EQ(-1, Log_OutputAccessLog("x", longKind));
    // With the access log off, valid kinds return 0 without writing. Kind 9 is still refused, so
    // the kind is checked before the switch.
    Log_SetAccessLogEnabled(0);
    EXPECT_EQ(0, Log_OutputAccessLog("switched off", D_LONG_LOG_ACCESSKIND_INVALID_REQ));
    EXPECT_EQ(0, Log_OutputAccessLog("switched off", D_LONG_LOG_ACCESSKIND_WEB_CLIENT));
    EXPECT_EQ(-1, Log_OutputAccessLog("still refused", 9));
    EXPECT_EQ("<missing>", Trace());
    EXPECT_EQ("<missing>", Access());
}

TEST_F(LogTest, EachEntryLandsInTheFileOfItsOwnDay) {
    // The file is chosen from each entry's own time: one millisecond before midnight goes to
    // 20110920, and midnight goes to 20110921. The stamps .999 and .000 show milliseconds padded
    // to three digits.
    SetClock(2011, 9, 20, 23, 59, 59, 999);
    Log_OutputAccessLog("before", D_LONG_LOG_ACCESSKIND_INVALID_REQ);
    SetClock(2011, 9, 21, 0, 0, 0, 0);
    Log_OutputAccessLog("after", D_LONG_LOG_ACCESSKIND_INVALID_REQ);
    EXPECT_EQ("2011/09/20 23:59:59.999: [INVALID REQ]    before \r\n", Access());
    EXPECT_EQ("2011/09/21 00:00:00.000: [INVALID REQ]    after \r\n", Test_ReadFile(Test_LogPath("access", "20110921")));
}

TEST_F(LogTest, TheKeptFileFollowsTheDayAndComesBackWhenRemoved) {
    // Each entry is in the file when the call returns, although the file stays open.
    Log_OutputAccessLog("one", D_LONG_LOG_ACCESSKIND_INVALID_REQ);
    EXPECT_EQ("2011/09/20 16:34:40.005: [INVALID REQ]    one \r\n", Access());
    // Removed while open: the next entry starts the file again instead of vanishing with the old one.
    std::remove(Test_LogPath("access", "20110920").c_str());
    Log_OutputAccessLog("two", D_LONG_LOG_ACCESSKIND_INVALID_REQ);
    EXPECT_EQ("2011/09/20 16:34:40.005: [INVALID REQ]    two \r\n", Access());
    // A clock that goes to the next day and back appends to each day's file.
    SetClock(2011, 9, 21, 0, 0, 1, 0);
    Log_OutputAccessLog("three", D_LONG_LOG_ACCESSKIND_INVALID_REQ);
    SetClock(2011, 9, 20, 16, 34, 41, 0);
    Log_OutputAccessLog("four", D_LONG_LOG_ACCESSKIND_INVALID_REQ);
    // Day 20's file holds "two" and "four" but not "one", which went away with the removed file.
    EXPECT_EQ("2011/09/20 16:34:40.005: [INVALID REQ]    two \r\n2011/09/20 16:34:41.000: [INVALID REQ]    four \r\n",
              Access());
    EXPECT_EQ("2011/09/21 00:00:01.000: [INVALID REQ]    three \r\n", Test_ReadFile(Test_LogPath("access", "20110921")));
}

TEST_F(LogTest, AnOverlongEntryIsCutToTheBufferWithoutSplittingACharacter) {
    // 1023 bytes of text would not fit; the cut must not leave half of "表" (95 5C) behind.
    std::string stringText = "GET /" + std::string(951, 'a');
    while (stringText.size() < 1100) stringText += "表";
    // The fixed part of an access entry is 42 bytes (25 of stamp, 16 of label, one blank), so the
    // first 表 starts at body byte 998. A 1023-byte body would leave 25 bytes after it, an odd
    // count that ends inside a character, while a 1022-byte body leaves 24. That is why both
    // lengths are allowed.
    EXPECT_EQ(0, Log_OutputAccessLog(stringText.c_str(), D_LONG_LOG_ACCESSKIND_INVALID_REQ));
    std::string stringEntry = Access();
    // Checked first so the size() - 2 below cannot wrap.
    ASSERT_GE(stringEntry.size(), 3u);
    EXPECT_LE(stringEntry.size(), 1023u + 2u);
    EXPECT_GE(stringEntry.size(), 1022u + 2u);
    EXPECT_EQ("\r\n", stringEntry.substr(stringEntry.size() - 2));
    std::string stringBody = stringEntry.substr(0, stringEntry.size() - 2);
    size_t sizeMultibyte = stringBody.find("表");
    ASSERT_NE(std::string::npos, sizeMultibyte);
    // Each byte from the first 表 on belongs to a pair, so an even count means the last character
    // is whole.
    EXPECT_EQ(0u, (stringBody.size() - sizeMultibyte) % 2) << "a double-byte character was cut in half";
}

// A clock whose day turns after a number of readings, read by several threads at once.
std::atomic<long> atomiclongClockReadings{0};
constexpr long D_LONG_TEST_READINGS_BEFORE_MIDNIGHT = 600;
int TurningClock(struct tm *pstructTime, long *plongMilliseconds) {
    // Readings 0 to 599 give 2011/09/20 23:00:00, and each later one gives 2011/09/21 00:00:00.
    // fetch_add keeps the count exact when threads read at once, and tm_mon 8 is September.
    bool boolNextDay = atomiclongClockReadings.fetch_add(1) >= D_LONG_TEST_READINGS_BEFORE_MIDNIGHT;
    *pstructTime = {};
    pstructTime->tm_year = 2011 - 1900;
    pstructTime->tm_mon = 8;
    pstructTime->tm_mday = boolNextDay ? 21 : 20;
    pstructTime->tm_hour = boolNextDay ? 0 : 23;
    *plongMilliseconds = 0;
    return 0;
}

TEST_F(LogTest, ThreadsNeverInterleaveTheirLinesAlsoWhenTheDayTurns) {
    // Four threads write trace and access entries while the day's file changes under them: every line of
    // both days' files is one whole entry, and none is lost.
    longForceTraceFlag = 1;
    // The count is reset before the clock is installed, so in this test the day turns after
    // exactly 600 readings.
    atomiclongClockReadings.store(0);
    Log_SetClock(TurningClock);
    const int intEntries = 300;
    std::vector<std::thread> vectorThreads;
    for (char charMark : {'a', 'b', 'c', 'd'}) {
        vectorThreads.emplace_back([charMark] {
            // Each line carries 200 copies of its thread's letter, so text from two threads mixed
            // into one line would show.
            const std::string stringText(200, charMark);
            for (int intIndex = 0; intIndex < intEntries; ++intIndex) {
                Log_OutputTraceLog("T", stringText.c_str(), 1, 1);
                Log_OutputAccessLog(stringText.c_str(), D_LONG_LOG_ACCESSKIND_WEB_CLIENT);
            }
        });
    }
    for (std::thread &threadWriter : vectorThreads) threadWriter.join();
    for (const char *pcharKind : {"log", "access"}) {
        SCOPED_TRACE(pcharKind);
        int intLines = 0;
        for (const char *pcharDate : {"20110920", "20110921"}) {
            std::istringstream streamLines(Test_ReadFile(Test_LogPath(pcharKind, pcharDate)));
            std::string stringLine;
            while (std::getline(streamLines, stringLine)) {
                ++intLines;
                // getline drops the LF, so each whole entry ends in CR.
                ASSERT_EQ('\r', stringLine.back());
                // The 200-byte text sits just before the closing blank and CR. For example, an
                // access line is 244 bytes, and its text starts at 42.
                size_t sizeText = stringLine.size() - 2 - 200;
                ASSERT_GT(stringLine.size(), 202u) << stringLine;
                // All 200 bytes must equal the first one. A line with another thread's letters
                // inside fails here.
                EXPECT_EQ(std::string(200, stringLine[sizeText]), stringLine.substr(sizeText, 200)) << stringLine;
                // Bytes 8 and 9 of the stamp are the day, which must match the file's date, so no
                // entry went to the other day's file.
                EXPECT_EQ(std::string(pcharDate).substr(6), stringLine.substr(8, 2)) << stringLine;
            }
        }
        // Lines from both days must add up to all 1200 entries of this kind, so the turn of the
        // day lost none.
        EXPECT_EQ(4 * intEntries, intLines);
    }
}

}  // namespace
