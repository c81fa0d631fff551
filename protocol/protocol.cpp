// The command protocol's bytes: the grammar of command lines, the lines that a client writes, the
// listing text and the answer of "ticket" (protocol.h).
#include "protocol/protocol.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr char D_CHARS_PROTOCOL_LS[] = "ls";
constexpr char D_CHARS_PROTOCOL_GET[] = "get";
constexpr char D_CHARS_PROTOCOL_TICKET[] = "ticket";
constexpr char D_CHARS_PROTOCOL_WHITE_SPACE[] = " \t\n\v\f\r";
constexpr char D_CHARS_PROTOCOL_TICKET_ALPHABET[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

bool Protocol_IsWhiteSpace(char charByte) {
    return charByte != '\0' && strchr(D_CHARS_PROTOCOL_WHITE_SPACE, charByte) != nullptr;
}

const char *Protocol_SkipWhiteSpace(const char *pcharAt) {
    while (Protocol_IsWhiteSpace(*pcharAt)) ++pcharAt;
    return pcharAt;
}

// Reads the path after white space into pcharPath (as long as the whole line, so it always fits).
// The position after it, or nullptr when there is no path.
const char *Protocol_ReadShortPath(const char *pcharAt, char *pcharPath) {
    pcharAt = Protocol_SkipWhiteSpace(pcharAt);
    size_t sizeLength = 0;
    while (pcharAt[sizeLength] != '\0' && !Protocol_IsWhiteSpace(pcharAt[sizeLength])) ++sizeLength;
    if (sizeLength == 0) return nullptr;
    memcpy(pcharPath, pcharAt, sizeLength);
    pcharPath[sizeLength] = '\0';
    return pcharAt + sizeLength;
}

// Reads an optionally signed decimal number after white space whose magnitude is at most
// longlongLimit (negative numbers may reach one more); the bytes after its digits are not looked at.
// false when there are no digits or the value does not fit.
bool Protocol_ReadOffset(const char *pcharAt, long long longlongLimit, long long *plonglongOffset) {
    pcharAt = Protocol_SkipWhiteSpace(pcharAt);
    bool boolNegative = false;
    if (*pcharAt == '+' || *pcharAt == '-') {
        boolNegative = *pcharAt == '-';
        ++pcharAt;
    }
    if (*pcharAt < '0' || *pcharAt > '9') return false;
    unsigned long long ulonglongLimit = static_cast<unsigned long long>(longlongLimit) + (boolNegative ? 1 : 0);
    unsigned long long ulonglongValue = 0;
    for (; *pcharAt >= '0' && *pcharAt <= '9'; ++pcharAt) {
        unsigned long long ulonglongDigit = static_cast<unsigned long long>(*pcharAt - '0');
        if (ulonglongValue > (ulonglongLimit - ulonglongDigit) / 10) return false;
        ulonglongValue = ulonglongValue * 10 + ulonglongDigit;
    }
    *plonglongOffset = boolNegative ? static_cast<long long>(0ULL - ulonglongValue) : static_cast<long long>(ulonglongValue);
    return true;
}

// The long reading of a path that begins at pcharAt (after the command word's white space) into
// pcharPath: for get the bytes before the last TAB that an offset follows, else the rest of the line,
// each without the white space at its end. The position after it (the offset's TAB for get), or nullptr
// when there is none.
const char *Protocol_ReadLongPath(const char *pcharAt, bool boolGet, long long longlongLimit, char *pcharPath) {
    const char *pcharEnd = pcharAt + strlen(pcharAt);
    if (boolGet) {
        long long longlongOffset = 0;
        const char *pcharTab = pcharEnd;
        do {
            if (pcharTab == pcharAt) return nullptr;
            --pcharTab;
        } while (*pcharTab != '\t' || !Protocol_ReadOffset(pcharTab + 1, longlongLimit, &longlongOffset));
        pcharEnd = pcharTab;
    }
    const char *pcharLast = pcharEnd;
    while (pcharLast > pcharAt && Protocol_IsWhiteSpace(pcharLast[-1])) --pcharLast;
    if (pcharLast == pcharAt) return nullptr;
    memcpy(pcharPath, pcharAt, static_cast<size_t>(pcharLast - pcharAt));
    pcharPath[pcharLast - pcharAt] = '\0';
    return pcharEnd;
}

// Reads both readings of the command's path that begins at pcharAt; for get each with its offset. The
// long reading is present only when it has white space inside: otherwise it is the short one.
void Protocol_ReadPathReadings(const char *pcharAt, bool boolGet, long long longlongLimit,
                               Protocol_CommandLine *pstructCommand) {
    pcharAt = Protocol_SkipWhiteSpace(pcharAt);
    Protocol_CommandReading *pstructLong = &pstructCommand->structLong;
    const char *pcharAfterPath = Protocol_ReadLongPath(pcharAt, boolGet, longlongLimit, pstructLong->charPath);
    if (pcharAfterPath != nullptr &&
        strcspn(pstructLong->charPath, D_CHARS_PROTOCOL_WHITE_SPACE) != strlen(pstructLong->charPath) &&
        (!boolGet || Protocol_ReadOffset(pcharAfterPath, longlongLimit, &pstructLong->longlongOffset))) {
        pstructLong->longPresent = 1;
    } else {
        memset(pstructLong, 0, sizeof(*pstructLong));
    }
    Protocol_CommandReading *pstructShort = &pstructCommand->structShort;
    pcharAfterPath = Protocol_ReadShortPath(pcharAt, pstructShort->charPath);
    if (pcharAfterPath != nullptr &&
        (!boolGet || Protocol_ReadOffset(pcharAfterPath, longlongLimit, &pstructShort->longlongOffset))) {
        pstructShort->longPresent = 1;
    } else {
        memset(pstructShort, 0, sizeof(*pstructShort));
    }
}

// snprintf's result as 0 when the text fitted sizeLine, else -1.
int Protocol_Fitted(int intLength, size_t sizeLine) {
    return (intLength < 0 || static_cast<size_t>(intLength) >= sizeLine) ? -1 : 0;
}

// Reads 1 to D_LONG_PROTOCOL_TICKET_NUMBER_DIGITS decimal digits at *ppcharAt, before pcharEnd, after a
// '-' when boolSigned allows one. false when there are none or more.
bool Protocol_ReadTicketNumber(const char **ppcharAt, const char *pcharEnd, long long *plonglongValue,
                               bool boolSigned) {
    const char *pcharAt = *ppcharAt;
    bool boolNegative = boolSigned && pcharAt < pcharEnd && *pcharAt == '-';
    if (boolNegative) ++pcharAt;
    long long longlongValue = 0;
    long longDigits = 0;
    for (; pcharAt < pcharEnd && *pcharAt >= '0' && *pcharAt <= '9'; ++pcharAt, ++longDigits) {
        if (longDigits == D_LONG_PROTOCOL_TICKET_NUMBER_DIGITS) return false;
        longlongValue = longlongValue * 10 + (*pcharAt - '0');
    }
    if (longDigits == 0) return false;
    *ppcharAt = pcharAt;
    *plonglongValue = boolNegative ? -longlongValue : longlongValue;
    return true;
}

// Splits one listing line (the bytes before its CR LF) into the entry's fields. false when the line has
// a NUL, another number of fields, or a field longer than its place.
bool Protocol_SplitListingLine(const char *pcharLine, long longLength, Protocol_ListingEntry *pstructEntry) {
    char *ppcharFields[D_LONG_PROTOCOL_LISTING_FIELDS] = {
        pstructEntry->charFileName,   pstructEntry->charFileType,     pstructEntry->charFileSize,
        pstructEntry->charUpdateTime, pstructEntry->charPhysicalPath, pstructEntry->charLogicalPath};
    const size_t sizeFields[D_LONG_PROTOCOL_LISTING_FIELDS] = {
        sizeof(pstructEntry->charFileName),     sizeof(pstructEntry->charFileType),
        sizeof(pstructEntry->charFileSize),     sizeof(pstructEntry->charUpdateTime),
        sizeof(pstructEntry->charPhysicalPath), sizeof(pstructEntry->charLogicalPath)};
    long longField = 0;
    long longFieldStart = 0;
    // Each TAB, and the line's end, closes a field.
    for (long longIndex = 0; longIndex <= longLength; ++longIndex) {
        if (longIndex < longLength) {
            if (pcharLine[longIndex] == '\0') return false;
            if (pcharLine[longIndex] != '\t') continue;
        }
        size_t sizeField = static_cast<size_t>(longIndex - longFieldStart);
        if (longField >= D_LONG_PROTOCOL_LISTING_FIELDS || sizeField + 1 > sizeFields[longField]) return false;
        memcpy(ppcharFields[longField], pcharLine + longFieldStart, sizeField);
        ppcharFields[longField][sizeField] = '\0';
        ++longField;
        longFieldStart = longIndex + 1;
    }
    return longField == D_LONG_PROTOCOL_LISTING_FIELDS;
}

}  // namespace

int Protocol_ParseCommandLine(const char *pcharLine, long long longlongMaxOffset, Protocol_CommandLine *pstructCommand) {
    static const struct {
        const char *pcharWord;
        long longVerb;
    } structVerbs[] = {{D_CHARS_PROTOCOL_LS, D_LONG_PROTOCOL_VERB_LS},
                       {D_CHARS_PROTOCOL_GET, D_LONG_PROTOCOL_VERB_GET},
                       {D_CHARS_PROTOCOL_TICKET, D_LONG_PROTOCOL_VERB_TICKET}};
    memset(pstructCommand, 0, sizeof(*pstructCommand));
    const char *pcharWord = nullptr;
    for (const auto &structVerb : structVerbs) {
        if (strncmp(pcharLine, structVerb.pcharWord, strlen(structVerb.pcharWord)) != 0) continue;
        pcharWord = structVerb.pcharWord;
        pstructCommand->longVerb = structVerb.longVerb;
        break;
    }
    if (pcharWord == nullptr) {
        pstructCommand->longFault = D_LONG_PROTOCOL_FAULT_VERB;
        return -1;
    }
    // The path is at most the whole line, which must fit the path's buffer.
    if (strlen(pcharLine) >= sizeof(pstructCommand->structShort.charPath)) {
        pstructCommand->longFault = D_LONG_PROTOCOL_FAULT_LENGTH;
        return -1;
    }
    Protocol_ReadPathReadings(pcharLine + strlen(pcharWord), pstructCommand->longVerb == D_LONG_PROTOCOL_VERB_GET,
                              longlongMaxOffset, pstructCommand);
    if (pstructCommand->structLong.longPresent == 0 && pstructCommand->structShort.longPresent == 0) {
        pstructCommand->longFault = D_LONG_PROTOCOL_FAULT_PATH;
        return -1;
    }
    return 0;
}

int Protocol_CheckPath(const char *pcharPath) {
    if (pcharPath == nullptr || pcharPath[0] == '\0') return -1;
    // CP932 trail bytes are 0x40 or above, so a byte-wise search finds only real white space. Blanks
    // may lie inside the path; the long reading takes away only those at its ends.
    for (const char *pcharByte = pcharPath; *pcharByte != '\0'; ++pcharByte) {
        bool boolEnd = pcharByte == pcharPath || pcharByte[1] == '\0';
        if (Protocol_IsWhiteSpace(*pcharByte) && (*pcharByte != ' ' || boolEnd)) return -1;
    }
    return 0;
}

int Protocol_FormatListCommand(const char *pcharPath, char *pcharLine, size_t sizeLine) {
    if (Protocol_CheckPath(pcharPath) != 0) return -1;
    return Protocol_Fitted(snprintf(pcharLine, sizeLine, "%s\t%s\r\n", D_CHARS_PROTOCOL_LS, pcharPath), sizeLine);
}

int Protocol_FormatGetCommand(const char *pcharPath, long long longlongOffset, long long longlongMaxOffset,
                              char *pcharLine, size_t sizeLine) {
    if (Protocol_CheckPath(pcharPath) != 0 || longlongOffset < 0 || longlongOffset > longlongMaxOffset) return -1;
    return Protocol_Fitted(
        snprintf(pcharLine, sizeLine, "%s\t%s\t%lld\r\n", D_CHARS_PROTOCOL_GET, pcharPath, longlongOffset), sizeLine);
}

int Protocol_FormatTicketCommand(const char *pcharPath, char *pcharLine, size_t sizeLine) {
    if (Protocol_CheckPath(pcharPath) != 0) return -1;
    return Protocol_Fitted(snprintf(pcharLine, sizeLine, "%s\t%s\r\n", D_CHARS_PROTOCOL_TICKET, pcharPath), sizeLine);
}

size_t Protocol_ListingLineLength(const char *const ppcharFields[D_LONG_PROTOCOL_LISTING_FIELDS]) {
    // Five TABs and CR LF.
    size_t sizeLine = D_LONG_PROTOCOL_LISTING_FIELDS + 1;
    for (long longField = 0; longField < D_LONG_PROTOCOL_LISTING_FIELDS; ++longField) {
        sizeLine += strlen(ppcharFields[longField]);
    }
    return sizeLine;
}

void Protocol_WriteListingLine(const char *const ppcharFields[D_LONG_PROTOCOL_LISTING_FIELDS], char *pcharOut) {
    for (long longField = 0; longField < D_LONG_PROTOCOL_LISTING_FIELDS; ++longField) {
        size_t sizeField = strlen(ppcharFields[longField]);
        memcpy(pcharOut, ppcharFields[longField], sizeField);
        pcharOut += sizeField;
        *pcharOut++ = longField + 1 < D_LONG_PROTOCOL_LISTING_FIELDS ? '\t' : '\r';
    }
    *pcharOut = '\n';
}

int Protocol_ParseListing(const unsigned char *pucharText, long longLength, Protocol_ListingEntry **ppstructEntries,
                          long *plongCount) {
    const char *pcharText = reinterpret_cast<const char *>(pucharText);
    long longLines = 0;
    for (long longIndex = 0; longIndex + 1 < longLength; ++longIndex) {
        if (pcharText[longIndex] == '\r' && pcharText[longIndex + 1] == '\n') ++longLines;
    }
    Protocol_ListingEntry *pstructEntries = nullptr;
    if (longLines > 0) {
        pstructEntries =
            static_cast<Protocol_ListingEntry *>(calloc(static_cast<size_t>(longLines), sizeof(Protocol_ListingEntry)));
        if (pstructEntries == nullptr) return -1;
    }
    long longCount = 0;
    long longStart = 0;
    while (longStart < longLength) {
        long longEnd = longStart;
        while (longEnd + 1 < longLength && !(pcharText[longEnd] == '\r' && pcharText[longEnd + 1] == '\n')) ++longEnd;
        if (longEnd + 1 >= longLength) break;  // the rest has no CR LF
        if (!Protocol_SplitListingLine(pcharText + longStart, longEnd - longStart, &pstructEntries[longCount])) break;
        ++longCount;
        longStart = longEnd + 2;
    }
    if (longStart != longLength) {
        free(pstructEntries);
        return -1;
    }
    *ppstructEntries = pstructEntries;
    *plongCount = longCount;
    return 0;
}

long Protocol_FormatTicketAnswer(const char *pcharTicket, long long longlongSize, long long longlongModified,
                                 char *pcharAnswer, size_t sizeAnswer) {
    if (strlen(pcharTicket) != static_cast<size_t>(D_LONG_PROTOCOL_TICKET_TEXT_LENGTH) || longlongSize < 0) return -1;
    int intLength = snprintf(pcharAnswer, sizeAnswer, "%s %lld %lld\r\n", pcharTicket, longlongSize, longlongModified);
    return Protocol_Fitted(intLength, sizeAnswer) == 0 ? intLength : -1;
}

int Protocol_ParseTicketAnswer(const char *pcharAnswer, long longLength, Protocol_TicketAnswer *pstructAnswer) {
    const char *pcharEnd = pcharAnswer + longLength;
    if (longLength < D_LONG_PROTOCOL_TICKET_TEXT_LENGTH + 6 ||
        longLength + 1 > static_cast<long>(D_LONG_PROTOCOL_TICKET_ANSWER_SIZE)) {
        return -1;
    }
    for (long longIndex = 0; longIndex < D_LONG_PROTOCOL_TICKET_TEXT_LENGTH; ++longIndex) {
        if (pcharAnswer[longIndex] == '\0' || strchr(D_CHARS_PROTOCOL_TICKET_ALPHABET, pcharAnswer[longIndex]) == nullptr) {
            return -1;
        }
    }
    const char *pcharAt = pcharAnswer + D_LONG_PROTOCOL_TICKET_TEXT_LENGTH;
    long long longlongSize = 0;
    long long longlongModified = 0;
    if (*pcharAt++ != ' ' || !Protocol_ReadTicketNumber(&pcharAt, pcharEnd, &longlongSize, false) || pcharAt >= pcharEnd ||
        *pcharAt++ != ' ' || !Protocol_ReadTicketNumber(&pcharAt, pcharEnd, &longlongModified, true) ||
        pcharEnd - pcharAt != 2 || pcharAt[0] != '\r' || pcharAt[1] != '\n') {
        return -1;
    }
    memcpy(pstructAnswer->charTicket, pcharAnswer, D_LONG_PROTOCOL_TICKET_TEXT_LENGTH);
    pstructAnswer->charTicket[D_LONG_PROTOCOL_TICKET_TEXT_LENGTH] = '\0';
    pstructAnswer->longlongSize = longlongSize;
    pstructAnswer->longlongModified = longlongModified;
    return 0;
}
