// The command protocol against tests/fixtures/command_lines.json, which the page's node tests read too:
// the grammar's readings and faults, the lines that sorvane-client writes (and the page's ticket line)
// read back to their path, the listing texts and the ticket's answers, and the limits and status bytes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "protocol/protocol.h"

namespace {

// Reads command_lines.json from SORVANE_FIXTURE_DIR. nlohmann::json::parse throws if the file is
// missing or not JSON, and because jsonFixture is built during static initialization, that ends
// the program before any test runs.
nlohmann::json Test_Fixture(void) {
    std::ifstream streamFixture(std::string(SORVANE_FIXTURE_DIR) + "/command_lines.json");
    return nlohmann::json::parse(streamFixture);
}

// A fixture text is bytes: each character (U+0000-U+00FF) is one byte.
std::string Test_Bytes(const nlohmann::json &jsonText) {
    // The fixture must hold no character above U+00FF, since each character is decoded as exactly
    // one byte.
    std::string stringUtf8 = jsonText.get<std::string>();
    std::string stringBytes;
    for (size_t sizeAt = 0; sizeAt < stringUtf8.size(); ++sizeAt) {
        unsigned char ucharByte = static_cast<unsigned char>(stringUtf8[sizeAt]);
        // A lead byte 0xC2 or 0xC3 gives the top two bits, and the next byte gives the low six.
        // For example, U+00E9, stored as C3 A9, becomes (3 << 6) | 0x29 = 0xE9.
        if (ucharByte >= 0x80) {
            ucharByte = static_cast<unsigned char>(((ucharByte & 0x03) << 6) | (stringUtf8[sizeAt + 1] & 0x3F));
            ++sizeAt;
        }
        stringBytes.push_back(static_cast<char>(ucharByte));
    }
    return stringBytes;
}

long long Test_Number(const nlohmann::json &jsonNumber) {
    // Accepts a JSON number or a decimal string. strtoll reads the string form and saturates at
    // LLONG_MAX on overflow, so a string such as 9223372036854775807 arrives whole.
    return jsonNumber.is_string() ? strtoll(jsonNumber.get<std::string>().c_str(), nullptr, 10)
                                  : jsonNumber.get<long long>();
}

// The reading as the fixture writes it: [path, offset] or null.
void Test_ExpectReading(const nlohmann::json &jsonReading, const Protocol_CommandReading &structReading) {
    // A null reading means the parser must report that reading absent.
    if (jsonReading.is_null()) {
        EXPECT_EQ(0, structReading.longPresent);
        return;
    }
    // ASSERT stops only this helper, so a missing reading skips the path and offset checks instead
    // of comparing empty fields.
    ASSERT_EQ(1, structReading.longPresent);
    EXPECT_EQ(Test_Bytes(jsonReading[0]), structReading.charPath);
    EXPECT_EQ(Test_Number(jsonReading[1]), structReading.longlongOffset);
}

// Loaded once and shared by every test in this file.
const nlohmann::json jsonFixture = Test_Fixture();

}  // namespace

// Each constant is checked against the fixture, so the C side cannot drift from the numbers the
// fixture states.
TEST(ProtocolTest, TheLimitsAndStatusBytesAreTheFixtures) {
    const nlohmann::json &jsonLimits = jsonFixture["limits"];
    EXPECT_EQ(Test_Number(jsonLimits["request"]), D_LONG_PROTOCOL_REQUEST_LIMIT);
    EXPECT_EQ(Test_Number(jsonLimits["legacy_offset"]), D_LONGLONG_PROTOCOL_LEGACY_MAX_OFFSET);
    EXPECT_EQ(Test_Number(jsonLimits["sealed_offset"]), D_LONGLONG_PROTOCOL_SEALED_MAX_OFFSET);
    EXPECT_EQ(Test_Number(jsonLimits["ticket_length"]), D_LONG_PROTOCOL_TICKET_TEXT_LENGTH);
    const nlohmann::json &jsonStatus = jsonFixture["status"];
    EXPECT_EQ(jsonStatus["OK"], D_UCHAR_PROTOCOL_STATUS_OK);
    EXPECT_EQ(jsonStatus["NOT_FOUND"], D_UCHAR_PROTOCOL_STATUS_NOT_FOUND);
    EXPECT_EQ(jsonStatus["MALFORMED"], D_UCHAR_PROTOCOL_STATUS_MALFORMED);
    EXPECT_EQ(jsonStatus["NOT_FILE"], D_UCHAR_PROTOCOL_STATUS_NOT_FILE);
    EXPECT_EQ(jsonStatus["READ_ERROR"], D_UCHAR_PROTOCOL_STATUS_READ_ERROR);
    EXPECT_EQ(jsonStatus["TICKETS_OFF"], D_UCHAR_PROTOCOL_STATUS_TICKETS_OFF);
}

TEST(ProtocolTest, CommandLinesGiveTheirReadingsOrTheirFault) {
    static const struct {
        const char *pcharName;
        long longValue;
    } structVerbs[] = {{"ls", D_LONG_PROTOCOL_VERB_LS}, {"get", D_LONG_PROTOCOL_VERB_GET},
                       {"ticket", D_LONG_PROTOCOL_VERB_TICKET}},
      structFaults[] = {{"verb", D_LONG_PROTOCOL_FAULT_VERB}, {"path", D_LONG_PROTOCOL_FAULT_PATH}};
    // Guards against an empty readings array, which would let the loop pass without checking
    // anything.
    ASSERT_GT(jsonFixture["readings"].size(), 0u);
    for (const nlohmann::json &jsonCase : jsonFixture["readings"]) {
        std::string stringLine = Test_Bytes(jsonCase["line"]);
        SCOPED_TRACE(stringLine);
        // Cases marked "sealed" parse against the sealed offset limit, and all others use the
        // legacy limit.
        long long longlongLimit = jsonCase["limit"] == "sealed" ? D_LONGLONG_PROTOCOL_SEALED_MAX_OFFSET
                                                                : D_LONGLONG_PROTOCOL_LEGACY_MAX_OFFSET;
        Protocol_CommandLine structCommand;
        int intResult = Protocol_ParseCommandLine(stringLine.c_str(), longlongLimit, &structCommand);
        // A faulty line must return -1. A fault name not listed in structFaults checks only that
        // result.
        if (jsonCase.contains("fault")) {
            EXPECT_EQ(-1, intResult);
            for (const auto &structFault : structFaults) {
                if (jsonCase["fault"] == structFault.pcharName) {
                    EXPECT_EQ(structFault.longValue, structCommand.longFault);
                }
            }
            continue;
        }
        ASSERT_EQ(0, intResult);
        for (const auto &structVerb : structVerbs) {
            if (jsonCase["verb"] == structVerb.pcharName) {
                EXPECT_EQ(structVerb.longValue, structCommand.longVerb);
            }
        }
        // A line yields two readings, short and long, and both are compared, including the one the
        // fixture marks absent.
        Test_ExpectReading(jsonCase["short"], structCommand.structShort);
        Test_ExpectReading(jsonCase["long"], structCommand.structLong);
    }
    // A line as long as a request's buffer cannot be read, whatever it says.
    std::string stringLong = "ls\t/" + std::string(D_LONG_PROTOCOL_REQUEST_BUFFER, 'a');
    Protocol_CommandLine structCommand;
    EXPECT_EQ(-1, Protocol_ParseCommandLine(stringLong.c_str(), D_LONGLONG_PROTOCOL_LEGACY_MAX_OFFSET, &structCommand));
    EXPECT_EQ(D_LONG_PROTOCOL_FAULT_LENGTH, structCommand.longFault);
}

TEST(ProtocolTest, TheLinesThatClientsWriteReadBackToTheirPath) {
    for (const nlohmann::json &jsonCase : jsonFixture["commands"]) {
        std::string stringPath = Test_Bytes(jsonCase["path"]);
        SCOPED_TRACE(stringPath);
        long long longlongOffset = Test_Number(jsonCase["offset"]);
        // Sized like a request buffer, which each formatted line must fit.
        char charLine[D_LONG_PROTOCOL_REQUEST_BUFFER];
        ASSERT_EQ(0, Protocol_FormatListCommand(stringPath.c_str(), charLine, sizeof(charLine)));
        EXPECT_EQ(Test_Bytes(jsonCase["ls"]), charLine);
        ASSERT_EQ(0, Protocol_FormatGetCommand(stringPath.c_str(), longlongOffset, D_LONGLONG_PROTOCOL_LEGACY_MAX_OFFSET,
                                               charLine, sizeof(charLine)));
        EXPECT_EQ(Test_Bytes(jsonCase["get"]), charLine);
        ASSERT_EQ(0, Protocol_FormatTicketCommand(stringPath.c_str(), charLine, sizeof(charLine)));
        EXPECT_EQ(Test_Bytes(jsonCase["ticket"]), charLine);
        // Every line, the page's included, reads back to the path: its long reading when the path has a
        // blank, else its short one.
        for (const char *pcharKey : {"ls", "get", "ticket", "page_ticket"}) {
            std::string stringLine = Test_Bytes(jsonCase[pcharKey]);
            // Drops the closing CR LF the formatters write, since the parser is given the line
            // without it.
            stringLine.resize(stringLine.size() - 2);
            Protocol_CommandLine structCommand;
            ASSERT_EQ(0, Protocol_ParseCommandLine(stringLine.c_str(), D_LONGLONG_PROTOCOL_LEGACY_MAX_OFFSET,
                                                   &structCommand))
                << pcharKey;
            // The long reading is taken when present, because paths with a blank read back only
            // through it.
            const Protocol_CommandReading &structReading =
                structCommand.structLong.longPresent != 0 ? structCommand.structLong : structCommand.structShort;
            EXPECT_EQ(stringPath, structReading.charPath) << pcharKey;
            // Only get carries an offset; the other lines must read back as offset 0.
            EXPECT_EQ(strcmp(pcharKey, "get") == 0 ? longlongOffset : 0, structReading.longlongOffset) << pcharKey;
        }
    }
    // Paths the grammar cannot carry are refused by the checker and by the ls and ticket
    // formatters alike.
    for (const nlohmann::json &jsonPath : jsonFixture["unsendable"]) {
        std::string stringPath = Test_Bytes(jsonPath);
        SCOPED_TRACE(stringPath);
        char charLine[64];
        EXPECT_EQ(-1, Protocol_CheckPath(stringPath.c_str()));
        EXPECT_EQ(-1, Protocol_FormatListCommand(stringPath.c_str(), charLine, sizeof(charLine)));
        EXPECT_EQ(-1, Protocol_FormatTicketCommand(stringPath.c_str(), charLine, sizeof(charLine)));
    }
    // Offsets outside the route's limit are not written.
    char charLine[64];
    // A negative offset is refused even against the larger sealed limit, and legacy limit plus one
    // is refused against the legacy limit.
    EXPECT_EQ(-1, Protocol_FormatGetCommand("/x", -1, D_LONGLONG_PROTOCOL_SEALED_MAX_OFFSET, charLine, sizeof(charLine)));
    EXPECT_EQ(-1, Protocol_FormatGetCommand("/x", D_LONGLONG_PROTOCOL_LEGACY_MAX_OFFSET + 1,
                                            D_LONGLONG_PROTOCOL_LEGACY_MAX_OFFSET, charLine, sizeof(charLine)));
    // The sealed limit itself is accepted and written in full as its 19 decimal digits.
    ASSERT_EQ(0, Protocol_FormatGetCommand("/x", D_LONGLONG_PROTOCOL_SEALED_MAX_OFFSET,
                                           D_LONGLONG_PROTOCOL_SEALED_MAX_OFFSET, charLine, sizeof(charLine)));
    EXPECT_STREQ("get\t/x\t9223372036854775807\r\n", charLine);
}

TEST(ProtocolTest, ListingTextsSplitIntoTheirEntriesAndOthersAreRefused) {
    for (const nlohmann::json &jsonCase : jsonFixture["listings"]) {
        std::string stringText = Test_Bytes(jsonCase["text"]);
        SCOPED_TRACE(stringText);
        Protocol_ListingEntry *pstructEntries = nullptr;
        // nullptr and -1 set beforehand show that the call filled both.
        long longCount = -1;
        ASSERT_EQ(0, Protocol_ParseListing(reinterpret_cast<const unsigned char *>(stringText.data()),
                                           static_cast<long>(stringText.size()), &pstructEntries, &longCount));
        ASSERT_EQ(jsonCase["entries"].size(), static_cast<size_t>(longCount));
        for (long longIndex = 0; longIndex < longCount; ++longIndex) {
            const nlohmann::json &jsonEntry = jsonCase["entries"][longIndex];
            const Protocol_ListingEntry &structEntry = pstructEntries[longIndex];
            // Fields are taken in the order the fixture lists each entry's fields.
            const char *ppcharFields[D_LONG_PROTOCOL_LISTING_FIELDS] = {
                structEntry.charFileName,   structEntry.charFileType,     structEntry.charFileSize,
                structEntry.charUpdateTime, structEntry.charPhysicalPath, structEntry.charLogicalPath};
            for (long longField = 0; longField < D_LONG_PROTOCOL_LISTING_FIELDS; ++longField) {
                EXPECT_EQ(Test_Bytes(jsonEntry[longField]), ppcharFields[longField]);
            }
            // The server's writer gives the line back byte for byte.
            std::string stringLine(Protocol_ListingLineLength(ppcharFields), '\0');
            Protocol_WriteListingLine(ppcharFields, &stringLine[0]);
            EXPECT_NE(std::string::npos, stringText.find(stringLine));
        }
        // The caller releases the entries array with free().
        free(pstructEntries);
    }
    for (const nlohmann::json &jsonCase : jsonFixture["bad_listings"]) {
        std::string stringText = Test_Bytes(jsonCase["text"]);
        SCOPED_TRACE(stringText);
        Protocol_ListingEntry *pstructEntries = nullptr;
        // Sentinels that a refused listing must leave as they were: no array and the count
        // untouched.
        long longCount = -5;
        EXPECT_EQ(-1, Protocol_ParseListing(reinterpret_cast<const unsigned char *>(stringText.data()),
                                            static_cast<long>(stringText.size()), &pstructEntries, &longCount));
        EXPECT_EQ(nullptr, pstructEntries);
        EXPECT_EQ(-5, longCount);
    }
}

TEST(ProtocolTest, TicketAnswersGiveTheirTicketSizeAndTimeOrNothing) {
    for (const nlohmann::json &jsonCase : jsonFixture["tickets"]) {
        std::string stringAnswer = Test_Bytes(jsonCase["answer"]);
        SCOPED_TRACE(stringAnswer);
        Protocol_TicketAnswer structAnswer;
        int intResult = Protocol_ParseTicketAnswer(stringAnswer.c_str(), static_cast<long>(stringAnswer.size()),
                                                   &structAnswer);
        // A null ticket marks an answer the parser must refuse.
        if (jsonCase["ticket"].is_null()) {
            EXPECT_EQ(-1, intResult);
            continue;
        }
        ASSERT_EQ(0, intResult);
        EXPECT_EQ(jsonCase["ticket"].get<std::string>(), structAnswer.charTicket);
        EXPECT_EQ(Test_Number(jsonCase["size"]), structAnswer.longlongSize);
        EXPECT_EQ(Test_Number(jsonCase["mtime"]), structAnswer.longlongModified);
        // The server's writer gives the same bytes.
        char charAnswer[D_LONG_PROTOCOL_TICKET_ANSWER_SIZE];
        // FormatTicketAnswer returns the number of bytes written, which must equal the answer's
        // length.
        ASSERT_EQ(static_cast<long>(stringAnswer.size()),
                  Protocol_FormatTicketAnswer(structAnswer.charTicket, structAnswer.longlongSize,
                                              structAnswer.longlongModified, charAnswer, sizeof(charAnswer)));
        // Compared as a C string, so the written bytes must be followed by a terminating NUL to
        // match.
        EXPECT_EQ(stringAnswer, charAnswer);
    }
}
