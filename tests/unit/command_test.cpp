// Command processing over enciphered bodies: how lines are read, what each failure reports, the access
// log, the publication test on "get", and the settings changing while commands run.
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "config/config.h"
#include "crypt/crypt.h"
#include "folder_fixture.h"
#include "log/log.h"
#include "protocol/protocol.h"
#include "server/server_command.h"
#include "server/server_publication.h"
#include "server/server_router.h"
#include "server/server_session.h"
#include "server/server_testing.h"
#include "tests/unit/test_session.h"

namespace {

// The paths that the program looks up or opens on the disk while the recording is on: its calls of
// stat, open, opendir and realpath reach the definitions below this namespace, which record the path
// and pass the call on.
std::atomic<bool> atomicRecording{false};
// Guards vectorAccessed, since the program may call the recorded functions from more than one
// thread.
std::mutex mutexAccessed;
std::vector<std::string> vectorAccessed;

// Paths are kept only while atomicRecording is on, so lookups made while setting a test up stay
// out of the record; a null path is skipped rather than pushed.
void RecordAccess(const char *pcharPath) {
    if (!atomicRecording.load() || pcharPath == nullptr) return;
    std::lock_guard<std::mutex> lockAccessed(mutexAccessed);
    vectorAccessed.push_back(pcharPath);
}

// RTLD_NEXT finds the next definition of the name after this program's own, that is, the C
// library's, so each recording wrapper can hand the call on.
template <typename Function> Function NextDefinition(const char *pcharName) {
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, pcharName));
}

}  // namespace

// These definitions have C linkage and the C library's names, so calls of stat, open, opendir and
// realpath in this program reach them instead of the library's. Each one records the path and then
// forwards the call unchanged.
extern "C" int stat(const char *__restrict pcharPath, struct stat *__restrict pstructStat) noexcept {
    RecordAccess(pcharPath);
    // The static pointer is looked up once, on the first call, and then reused.
    static auto pfnNext = NextDefinition<int (*)(const char *, struct stat *)>("stat");
    return pfnNext(pcharPath, pstructStat);
}

extern "C" int open(const char *pcharPath, int intFlags, ...) {
    RecordAccess(pcharPath);
    mode_t modeCreate = 0;
    // The mode is a variadic argument that is present only when O_CREAT or O_TMPFILE is set, so it
    // is read only then; otherwise 0 is passed on.
    if ((intFlags & (O_CREAT | O_TMPFILE)) != 0) {
        va_list valistArguments;
        va_start(valistArguments, intFlags);
        modeCreate = static_cast<mode_t>(va_arg(valistArguments, int));
        va_end(valistArguments);
    }
    static auto pfnNext = NextDefinition<int (*)(const char *, int, ...)>("open");
    return pfnNext(pcharPath, intFlags, modeCreate);
}

extern "C" DIR *opendir(const char *pcharPath) {
    RecordAccess(pcharPath);
    static auto pfnNext = NextDefinition<DIR *(*)(const char *)>("opendir");
    return pfnNext(pcharPath);
}

extern "C" char *realpath(const char *__restrict pcharPath, char *__restrict pcharResolved) noexcept {
    RecordAccess(pcharPath);
    static auto pfnNext = NextDefinition<char *(*)(const char *, char *)>("realpath");
    return pfnNext(pcharPath, pcharResolved);
}

namespace {

// The password that SetUp installs in the settings, and that Post uses by default both to encipher
// requests and to decipher answers.
constexpr char D_CHARS_TEST_PASSWORD[] = "tarimuso";

// Crypt_Encrypt allocates the envelope, so its bytes are copied into the returned string and the
// buffer is freed with free.
std::string Encipher(const std::string &stringPayload, const char *pcharPassword) {
    unsigned char *pucharEnvelope = nullptr;
    long longLength = 0;
    EXPECT_EQ(0, Crypt_Encrypt(reinterpret_cast<const unsigned char *>(stringPayload.data()),
                                static_cast<long>(stringPayload.size()), pcharPassword, &pucharEnvelope, &longLength));
    std::string stringEnvelope(reinterpret_cast<char *>(pucharEnvelope), static_cast<size_t>(longLength));
    free(pucharEnvelope);
    return stringEnvelope;
}

// What one request produced. longEnvelopeLength and stringPayload are filled only when intResult
// is 0; after a failure they stay 0 and empty.
struct Answer {
    int intResult;
    long longEnvelopeLength;
    std::string stringPayload;  // deciphered with the test's password
    std::string stringTrace;    // what the call wrote to the trace log
};

// Posts the payload, enciphered with the password, as the body of a request to /ftp.cgi; with the trace
// on unless told otherwise; on a connection accepted now unless another's session is given.
Answer Post(const std::string &stringPayload, const char *pcharPassword = D_CHARS_TEST_PASSWORD,
            bool boolTrace = true, const Server_Session *pstructSession = nullptr) {
    // The request is the header followed by the envelope, with a NUL appended that is counted in
    // neither of the lengths passed on.
    std::string stringEnvelope = Encipher(stringPayload, pcharPassword);
    std::string stringHeader =
        "POST /ftp.cgi HTTP/1.1\r\nContent-Length: " + std::to_string(stringEnvelope.size()) + "\r\n\r\n";
    std::vector<char> vectorRequest(stringHeader.begin(), stringHeader.end());
    vectorRequest.insert(vectorRequest.end(), stringEnvelope.begin(), stringEnvelope.end());
    vectorRequest.push_back('\0');

    // The log size is taken before the call so that TodayLog returns only what this call appended.
    size_t sizeTraceBefore = TodayLogSize("log");
    // The sentinel address and the -7 length let a failed call be checked for leaving both outputs
    // untouched.
    static unsigned char ucharSentinel = 0;
    unsigned char *pucharBody = &ucharSentinel;
    long longBodyLength = -7;
    // Turned on only for the length of the call, and cleared afterwards so that calls made
    // elsewhere are not traced.
    longForceTraceFlag = boolTrace ? 1 : 0;
    // A session taken now stands for a newly accepted connection and so carries the current
    // settings, unless the caller passes a session taken earlier.
    Test_Session structNow;
    if (pstructSession == nullptr) pstructSession = structNow.Get();
    Answer structAnswer = {Server_PostProcess(pstructSession, vectorRequest.data(), static_cast<long>(stringHeader.size()),
                                              static_cast<long>(stringEnvelope.size()), &pucharBody, &longBodyLength),
                           0, "", ""};
    longForceTraceFlag = 0;
    structAnswer.stringTrace = TodayLog("log", sizeTraceBefore);
    if (structAnswer.intResult != 0) {
        EXPECT_EQ(&ucharSentinel, pucharBody);
        EXPECT_EQ(-7, longBodyLength);
        return structAnswer;
    }
    structAnswer.longEnvelopeLength = longBodyLength;
    unsigned char *pucharPayload = nullptr;
    long longPayloadLength = 0;
    // This decipherment always uses the test's password, even when the request was enciphered with
    // another one; it is reached only after a successful call.
    EXPECT_EQ(0, Crypt_Decrypt(pucharBody, longBodyLength, D_CHARS_TEST_PASSWORD, &pucharPayload, &longPayloadLength));
    if (pucharPayload != nullptr) {
        structAnswer.stringPayload.assign(reinterpret_cast<char *>(pucharPayload), static_cast<size_t>(longPayloadLength));
    }
    free(pucharPayload);
    free(pucharBody);
    return structAnswer;
}

// A trace line with the message; "F 異常終了" stands for the failed end that F's trace scope writes in
// F's own line.
bool TraceHas(const std::string &stringTrace, const std::string &stringMessage) {
    // First, an exact trace line of the form "- message " ending in CR LF.
    if (stringTrace.find("- " + stringMessage + " \r\n") != std::string::npos) return true;
    const std::string stringFailed = " 異常終了";
    // Only messages that end in the failed-end suffix, and have something before it, get the
    // second search; every other message has already failed to match.
    if (stringMessage.size() <= stringFailed.size() ||
        stringMessage.compare(stringMessage.size() - stringFailed.size(), stringFailed.size(), stringFailed) != 0) {
        return false;
    }
    // The leading blank keeps a function name from matching as the tail of a longer name.
    const std::string stringFunction = " " + stringMessage.substr(0, stringMessage.size() - stringFailed.size());
    std::istringstream streamTrace(stringTrace);
    for (std::string stringLine; std::getline(streamTrace, stringLine);) {
        size_t sizeAt = stringLine.find(stringFunction);
        if (sizeAt == std::string::npos) continue;
        size_t sizeAfter = sizeAt + stringFunction.size();
        // The character after the name must be a blank, '(' or the end of the line. For example,
        // "Server_CreateFileList" must not match inside "Server_CreateFileListX".
        if (stringLine.size() > sizeAfter && stringLine[sizeAfter] != ' ' && stringLine[sizeAfter] != '(') continue;
        // std::getline drops the LF but keeps the CR, which is why the pattern ends in "\r".
        if (stringLine.find("\t\t- 異常終了 \r") != std::string::npos) return true;
    }
    return false;
}

// Each test gets a fresh temporary tree, with Docs as the only shared folder and a file called
// secret outside it.
class CommandTest : public ::testing::Test {
  protected:
    std::string stringTemp;
    std::string stringDocs;
    // Built by the same Server_CreateFileList that answers "ls", so the tests compare against
    // whatever format it produces.
    std::string stringListing;  // the listing of Docs, as the listing gives it
    std::string stringRootListing;

    void SetUp() override {
        stringTemp = CreateTempFolder();
        stringDocs = stringTemp + "/Docs";
        MakeFolder(stringDocs);
        WriteFile(stringDocs + "/file25", "0123456789abcdefghijklmno");
        WriteFile(stringDocs + "/with space", "spaced");
        MakeFolder(stringDocs + "/sub dir");
        WriteFile(stringDocs + u8"/sub dir/説明書 (日本語).txt", "manual");
        WriteFile(stringDocs + "/12", "twelve");
        WriteFile(stringTemp + "/secret", "not published");
        // SetUp stops the test if the password cannot be installed, because every later step
        // enciphers with it.
        ASSERT_EQ(0, Config_SetCryptPassword(D_CHARS_TEST_PASSWORD));
        Config_ReplaceSharedFolderList(MakeFolderList({stringDocs}));

        // A separate list is used only to build the expected listings, and it is released once
        // they are made; the settings keep their own copy from the line above.
        Config_SharedFolder *pstructFolders = MakeFolderList({stringDocs});
        stringListing = ListOf(stringDocs, pstructFolders);
        stringRootListing = ListOf("/", pstructFolders);
        Config_ReleaseSharedFolderList(&pstructFolders);
    }
    void TearDown() override {
        // Clearing the shared folder list before the tree is removed leaves no setting pointing at
        // deleted folders.
        Config_ReplaceSharedFolderList(nullptr);
        RemoveTempFolder(stringTemp);
    }

    static std::string ListOf(const std::string &stringPath, const Config_SharedFolder *pstructFolders) {
        char *pcharText = nullptr;
        long longLength = 0;
        EXPECT_EQ(0, Server_CreateFileList(stringPath.c_str(), pstructFolders, &pcharText, &longLength));
        // A null text gives an empty listing instead of constructing a string from a null pointer.
        std::string stringText(pcharText != nullptr ? pcharText : "", static_cast<size_t>(longLength));
        free(pcharText);
        return stringText;
    }
};

TEST_F(CommandTest, CommandsAreAnsweredWithTheirEncipheredResult) {
    struct Case {
        const char *pcharName;
        std::string stringPayload;
        std::string stringExpected;
    };
    const std::string &D = stringDocs;
    Config_SharedFolder *pstructFolders = MakeFolderList({stringDocs});
    // Worked offsets: from 10 of the 25 bytes the answer is the last 15, "abcdefghijklmno";
    // "+24xyz" reads as 24 and gives only "o"; the file "manual" read from +2 gives "nual".
    const std::vector<Case> vectorCases = {
        {"ls of the root", "ls\t/\r\n", stringRootListing},
        {"ls of a share", "ls\t" + D + "\r\n", stringListing},
        {"ls without TAB", "ls" + D + "\r\n", stringListing},
        {"ls with a run of white space and more after the path", "ls \t\v\f" + D + " tail\r\n", stringListing},
        {"only the first line counts", "ls\t/\r\nget\t" + D + "/file25\t0\r\n", stringRootListing},
        {"get whole", "get\t" + D + "/file25\t0\r\n", "0123456789abcdefghijklmno"},
        {"get from an offset", "get\t" + D + "/file25\t10\r\n", "abcdefghijklmno"},
        {"get with a signed offset and bytes after it", "get " + D + "/file25  +24xyz\r\n", "o"},
        {"get of a name made of digits", "get\t" + D + "/12\t0\r\n", "twelve"},
        // Names with blanks: the path runs to the TAB before the offset, or to the end of the line.
        {"get of a name with a blank", "get\t" + D + "/with space\t0\r\n", "spaced"},
        {"get of a name with blanks in a folder with one", "get\t" + D + "/sub dir/説明書 (日本語).txt \t\t+2\r\n",
         "nual"},
        {"ls of a folder with a blank", "ls\t" + D + "/sub dir \r\n", ListOf(D + "/sub dir", pstructFolders)},
    };
    for (const Case &structCase : vectorCases) {
        Answer structAnswer = Post(structCase.stringPayload);
        EXPECT_EQ(0, structAnswer.intResult) << structCase.pcharName;
        EXPECT_TRUE(structCase.stringExpected == structAnswer.stringPayload) << structCase.pcharName;
        // Each envelope is 18 bytes longer than its payload, whatever the payload's length.
        EXPECT_EQ(static_cast<long>(structCase.stringExpected.size()) + 18, structAnswer.longEnvelopeLength)
            << structCase.pcharName;
    }
    Config_ReleaseSharedFolderList(&pstructFolders);
    // The last 15 bytes of 25 come in 33.
    EXPECT_EQ(33, Post("get\t" + D + "/file25\t10\r\n").longEnvelopeLength);
}

TEST_F(CommandTest, EveryFailureGivesNoAnswerAndSaysWhy) {
    struct Case {
        const char *pcharName;
        std::string stringPayload;
        const char *pcharPassword;
        const char *pcharTrace;
    };
    const std::string &D = stringDocs;
    // The offset 2147483648, which is 2^31, is refused by the parser. An offset of 25, equal to
    // the file's size, and an offset of -1 both parse, but reading the file fails. "/Docs" is
    // refused because "ls" takes real paths, not the logical names shown in the root listing.
    // "Docsx" is not inside Docs, even though its name begins with it.
    const std::vector<Case> vectorCases = {
        {"another password", "ls\t/\r\n", "otherpwd", "Crypt_Decrypt 異常終了"},
        {"no CR LF", "ls\t/", D_CHARS_TEST_PASSWORD, "指示文形式が不正です"},
        {"LF alone", "ls\t/\n", D_CHARS_TEST_PASSWORD, "指示文形式が不正です"},
        {"empty payload", "", D_CHARS_TEST_PASSWORD, "指示文形式が不正です"},
        {"NUL before CR LF", std::string("ls\t/\0\r\n", 6), D_CHARS_TEST_PASSWORD, "指示文形式が不正です"},
        {"ls without path", "ls\r\n", D_CHARS_TEST_PASSWORD, "指示文形式が不正です２"},
        {"ls and a blank", "ls \r\n", D_CHARS_TEST_PASSWORD, "指示文形式が不正です２"},
        {"get without offset", "get\t" + D + "/file25\r\n", D_CHARS_TEST_PASSWORD, "指示文形式が不正です２"},
        {"get with digits glued to the path", "get\t" + D + "/file2510\r\n", D_CHARS_TEST_PASSWORD,
         "指示文形式が不正です２"},
        {"get with a sign and no digits", "get\t" + D + "/file25\t-\r\n", D_CHARS_TEST_PASSWORD,
         "指示文形式が不正です２"},
        {"get with an offset beyond 32 bits", "get\t" + D + "/file25\t2147483648\r\n", D_CHARS_TEST_PASSWORD,
         "指示文形式が不正です２"},
        {"GET in capitals", "GET\t" + D + "/file25\t0\r\n", D_CHARS_TEST_PASSWORD, "指示文の内容が不正です"},
        {"LS in capitals", "LS\t/\r\n", D_CHARS_TEST_PASSWORD, "指示文の内容が不正です"},
        {"another word", "put\t/\r\n", D_CHARS_TEST_PASSWORD, "指示文の内容が不正です"},
        {"ls of a logical path", "ls\t/Docs\r\n", D_CHARS_TEST_PASSWORD, "Server_CreateFileList 異常終了"},
        {"ls outside the shares", "ls\t" + stringTemp + "\r\n", D_CHARS_TEST_PASSWORD, "Server_CreateFileList 異常終了"},
        {"ls of a missing folder", "ls\t" + D + "/none\r\n", D_CHARS_TEST_PASSWORD, "Server_CreateFileList 異常終了"},
        // A name with a blank needs the TAB before the offset: otherwise the path ends at the blank.
        {"get of a path cut at the blank", "get\t" + D + "/with space 0\r\n", D_CHARS_TEST_PASSWORD,
         "指示文形式が不正です２"},
        {"get of a name with a blank that is not there", "get\t" + D + "/with  space\t0\r\n", D_CHARS_TEST_PASSWORD,
         "指示文形式が不正です２"},
        {"get of a folder with a blank", "get\t" + D + "/sub dir\t0\r\n", D_CHARS_TEST_PASSWORD,
         "指示文形式が不正です２"},
        {"get past the end", "get\t" + D + "/file25\t25\r\n", D_CHARS_TEST_PASSWORD, "Server_LoadFileData 異常終了"},
        {"get with a negative offset", "get\t" + D + "/file25\t-1\r\n", D_CHARS_TEST_PASSWORD,
         "Server_LoadFileData 異常終了"},
        {"get of a folder", "get\t" + D + "\t0\r\n", D_CHARS_TEST_PASSWORD, "Server_LoadFileData 異常終了"},
        {"get outside the shares", "get\t" + stringTemp + "/secret\t0\r\n", D_CHARS_TEST_PASSWORD,
         "指定のパスは公開対象ではありません"},
        {"get through ..", "get\t" + D + "/../secret\t0\r\n", D_CHARS_TEST_PASSWORD,
         "指定のパスは公開対象ではありません"},
        {"get of a share's neighbour", "get\t" + D + "x/secret\t0\r\n", D_CHARS_TEST_PASSWORD,
         "指定のパスは公開対象ではありません"},
    };
    // Every case must fail with -1, and its trace must name the step that stopped it; the failing
    // step differs from case to case.
    for (const Case &structCase : vectorCases) {
        Answer structAnswer = Post(structCase.stringPayload, structCase.pcharPassword);
        EXPECT_EQ(-1, structAnswer.intResult) << structCase.pcharName;
        EXPECT_TRUE(TraceHas(structAnswer.stringTrace, structCase.pcharTrace))
            << structCase.pcharName << "\n" << structAnswer.stringTrace;
    }
}

TEST_F(CommandTest, AnUnpublishedPathWithABlankIsNeverLookedAtOnTheDisk) {
    // Beside the share: a file and a folder with a blank, and names with one that are not there. Each
    // line's long reading is not published and its short one is either not published or no command;
    // whether anything is there must not show, and nothing of it may be looked at.
    WriteFile(stringTemp + "/out side", "not published");
    // The blank in each line allows two readings, a long path that runs to the TAB or the end of
    // the line, and a path cut at the blank; the test requires that neither leads the server to
    // look at the disk.
    MakeFolder(stringTemp + "/out dir");
    const std::vector<std::string> vectorLines = {
        "get\t" + stringTemp + "/out side\t0", "get\t" + stringTemp + "/not there\t0",
        "ls\t" + stringTemp + "/out dir",       "ls\t" + stringTemp + "/not there",
        "get\t" + stringTemp + "/out dir\t0",  "ls\t" + stringTemp + "/out side",
    };
    Config_SharedFolder *pstructFolders = MakeFolderList({stringDocs});
    for (const std::string &stringLine : vectorLines) {
        SCOPED_TRACE(stringLine);
        // Recording covers Post and also the parsing and choice made here, so
        // Server_ChooseCommandReading must not look at the disk either.
        vectorAccessed.clear();
        atomicRecording.store(true);
        Answer structAnswer = Post(stringLine + "\r\n");
        Protocol_CommandLine structCommand;
        // The line is parsed without its CR LF, with the same largest offset the legacy protocol
        // allows.
        ASSERT_EQ(0, Protocol_ParseCommandLine(stringLine.c_str(), D_LONGLONG_PROTOCOL_LEGACY_MAX_OFFSET, &structCommand));
        const Protocol_CommandReading *pstructReading = Server_ChooseCommandReading(&structCommand, pstructFolders);
        atomicRecording.store(false);
        EXPECT_EQ(-1, structAnswer.intResult);
        EXPECT_TRUE(TraceHas(structAnswer.stringTrace, "指定のパスは公開対象ではありません")) << structAnswer.stringTrace;
        ASSERT_NE(nullptr, pstructReading);
        // The chosen reading is the long path under the temporary folder, outside the share.
        EXPECT_EQ(0, strncmp(pstructReading->charPath, stringTemp.c_str(), stringTemp.size()));
        // No recorded path may contain the temporary folder, whether it points at something that
        // exists or at nothing.
        for (const std::string &stringAccessed : vectorAccessed) {
            EXPECT_EQ(std::string::npos, stringAccessed.find(stringTemp)) << stringAccessed;
        }
    }
    Config_ReleaseSharedFolderList(&pstructFolders);
}

TEST_F(CommandTest, TheAccessLogNamesTheTargetBeforeTheOperationRuns) {
    // Paths inside this test's own folder, since other test programs may write to the same log.
    size_t sizeBefore = TodayLogSize("access");
    EXPECT_EQ(-1, Post("ls\t" + stringTemp + "/unpublished\r\n").intResult);
    EXPECT_EQ(-1, Post("get\t" + stringTemp + "/secret\t0\r\n").intResult);
    EXPECT_EQ(0, Post("get\t" + stringDocs + "/file25\t3\r\n").intResult);
    // Enciphered with another password, this request must leave no access log entry.
    EXPECT_EQ(-1, Post("ls\t" + stringTemp + "/undecipherable\r\n", "otherpwd").intResult);
    // This "get" has no offset, so the line cannot be read and again no entry may be logged.
    EXPECT_EQ(-1, Post("get\t" + stringTemp + "/unreadable\r\n").intResult);
    std::string stringLog = TodayLog("access", sizeBefore);
    const std::vector<std::string> vectorEntries = {
        "[FILE LIST]      対象パス = " + stringTemp + "/unpublished",
        "[DOWNLOAD FILE]  対象パス = " + stringTemp + "/secret",
        "[DOWNLOAD FILE]  対象パス = " + stringDocs + "/file25",
    };
    // Each search starts where the previous entry was found, so the three entries must appear in
    // this order.
    size_t sizeAt = 0;
    for (const std::string &stringEntry : vectorEntries) {
        sizeAt = stringLog.find(stringEntry, sizeAt);
        ASSERT_NE(std::string::npos, sizeAt) << stringEntry << "\n" << stringLog;
    }
    // Nothing for a body that cannot be deciphered or a line that cannot be read.
    EXPECT_EQ(std::string::npos, stringLog.find(stringTemp + "/undecipherable"));
    EXPECT_EQ(std::string::npos, stringLog.find(stringTemp + "/unreadable"));
}

TEST_F(CommandTest, EmptyListingsAndEmptyPasswords) {
    // No shared folders: an empty root listing in an envelope of 18 bytes.
    Config_ReplaceSharedFolderList(nullptr);
    Answer structEmpty = Post("ls\t/\r\n");
    EXPECT_EQ(0, structEmpty.intResult);
    EXPECT_EQ(18, structEmpty.longEnvelopeLength);
    // And "get" has nothing published to read from.
    EXPECT_EQ(-1, Post("get\t" + stringDocs + "/file25\t0\r\n").intResult);

    // With an empty password nothing can be deciphered.
    ASSERT_EQ(0, Config_SetCryptPassword(""));
    Answer structNoPassword = Post("ls\t/\r\n", "x");
    EXPECT_EQ(-1, structNoPassword.intResult);
    EXPECT_TRUE(TraceHas(structNoPassword.stringTrace, "Crypt_Decrypt 異常終了"));
}

TEST_F(CommandTest, TheRouterSendsTheEnvelopeAsAnOctetStream) {
    // Offset 20 of the 25 bytes leaves "klmno", 5 bytes, so the envelope is 5 + 18 = 23 bytes,
    // which is the Content-Length expected below.
    std::string stringEnvelope = Encipher("get\t" + stringDocs + "/file25\t20\r\n", D_CHARS_TEST_PASSWORD);
    std::string stringRequest =
        "POST /ftp.cgi HTTP/1.1\r\nContent-Length: " + std::to_string(stringEnvelope.size()) + "\r\n\r\n";
    long longHeader = static_cast<long>(stringRequest.size());
    stringRequest += stringEnvelope;
    std::vector<char> vectorRequest(stringRequest.begin(), stringRequest.end());
    vectorRequest.push_back('\0');
    char *pcharResponse = nullptr;
    long longResponseLength = 0;
    // Starting at -1 shows that the call sets the kind itself.
    long longKind = -1;
    // Server_CreateResponse has to produce the whole HTTP response, including the status line and
    // the headers.
    ASSERT_EQ(0, Server_CreateResponse(Test_Session().Get(),
                                       vectorRequest.data(), longHeader, static_cast<long>(stringEnvelope.size()),
                                       &pcharResponse, &longResponseLength, &longKind));
    std::string stringResponse(pcharResponse, static_cast<size_t>(longResponseLength));
    free(pcharResponse);
    EXPECT_EQ(D_LONG_SERVER_RESPONSEKIND_COMMAND, longKind);
    const std::string stringHeader = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: 23\r\n\r\n";
    ASSERT_EQ(stringHeader, stringResponse.substr(0, stringHeader.size()));
    unsigned char *pucharPayload = nullptr;
    long longPayloadLength = 0;
    // The body that follows the header must decipher with the test's password.
    ASSERT_EQ(0, Crypt_Decrypt(reinterpret_cast<const unsigned char *>(stringResponse.data()) + stringHeader.size(),
                                static_cast<long>(stringResponse.size() - stringHeader.size()), D_CHARS_TEST_PASSWORD,
                                &pucharPayload, &longPayloadLength));
    EXPECT_EQ("klmno", std::string(reinterpret_cast<char *>(pucharPayload), static_cast<size_t>(longPayloadLength)));
    free(pucharPayload);
}

TEST_F(CommandTest, SettingsMayChangeWhileCommandsRun) {
    // The settings side replaces the list and the password over and over; every command sees one whole
    // list and one password, and nothing is read after it was freed (the sanitizer build watches).
    std::atomic<bool> atomicStop{false};
    // The thread alternates between two lists, Docs alone and then /nowhere before Docs, and
    // between two passwords, until the main thread sets atomicStop.
    std::thread threadSettings([&] {
        for (long longRound = 0; !atomicStop.load(); ++longRound) {
            Config_ReplaceSharedFolderList(
                MakeFolderList(longRound % 2 == 0 ? std::vector<std::string>{stringDocs}
                                                  : std::vector<std::string>{"/nowhere", stringDocs}));
            Config_SetCryptPassword(longRound % 2 == 0 ? "tarimuso" : "tarimusx");
        }
    });
    // The two root listings a command may see, one for each list.
    const std::string stringRootA = "Docs\t<DIR>\t\t\t" + stringDocs + "\t/Docs\r\n";
    const std::string stringRootB = "nowhere\t<DIR>\t\t\t/nowhere\t/nowhere\r\n" + stringRootA;
    for (int intRound = 0; intRound < 200; ++intRound) {
        // The trace is off in this loop, so the settings thread alone keeps changing shared state.
        Answer structAnswer = Post("ls\t/\r\n", D_CHARS_TEST_PASSWORD, false);
        // Both passwords share length and first byte, so both decipher the test's envelopes.
        ASSERT_EQ(0, structAnswer.intResult);
        EXPECT_TRUE(structAnswer.stringPayload == stringRootA || structAnswer.stringPayload == stringRootB)
            << structAnswer.stringPayload;
    }
    // The thread must be joined before the test returns, because its lambda refers to atomicStop
    // and stringDocs by reference.
    atomicStop.store(true);
    threadSettings.join();
}

TEST_F(CommandTest, AConnectionServesWithTheSettingsItWasAcceptedWith) {
    // The settings change while a connection is open: it keeps its password and shared folders, and a
    // connection accepted after the change serves with the new ones.
    Server_Session structBefore;
    // This session is taken before the settings change below.
    ASSERT_EQ(0, Server_TakeSession("192.0.2.1", &structBefore));
    Config_ReplaceSharedFolderList(MakeFolderList({stringTemp}));
    ASSERT_EQ(0, Config_SetCryptPassword("changed1"));
    const std::string stringLine = "ls\t" + stringDocs + "\r\n";
    // Posting through the earlier session succeeds with the old password, and its listing of Docs
    // still matches the one built in SetUp.
    Answer structOld = Post(stringLine, D_CHARS_TEST_PASSWORD, false, &structBefore);
    EXPECT_EQ(0, structOld.intResult);
    EXPECT_EQ(stringListing, structOld.stringPayload);
    // A new connection is accepted with the changed password, so an envelope made with the test's
    // password cannot be deciphered.
    EXPECT_EQ(-1, Post(stringLine, D_CHARS_TEST_PASSWORD, false).intResult);
    // The session taken above is released here, after its last use.
    Server_ReleaseSession(&structBefore);
}

}  // namespace
