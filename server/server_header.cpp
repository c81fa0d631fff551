// The request's header fields, read by one reader, and the two questions asked of them before a page or
// a command is served: does the request name this server (Host), and does it come from a page of another
// site (Origin, Sec-Fetch-Site).
#include <cctype>
#include <cstdio>
#include <cstring>

#include "protocol/protocol.h"
#include "server/server_request.h"

namespace {

// Compares exactly sizeLength bytes, ignoring ASCII case, so both texts must hold at least that
// many bytes; the cast to unsigned char keeps bytes above 0x7F valid for tolower.
bool Server_SameLetters(const char *pcharLeft, const char *pcharRight, size_t sizeLength) {
    for (size_t sizeIndex = 0; sizeIndex < sizeLength; ++sizeIndex) {
        if (tolower(static_cast<unsigned char>(pcharLeft[sizeIndex])) !=
            tolower(static_cast<unsigned char>(pcharRight[sizeIndex]))) {
            return false;
        }
    }
    return true;
}

// The length check comes first, so Server_SameLetters never reads past the right text's
// terminator: "LocalHost" of 9 bytes matches "localhost".
bool Server_EqualsIgnoringCase(const char *pcharLeft, size_t sizeLeft, const char *pcharRight) {
    return strlen(pcharRight) == sizeLeft && Server_SameLetters(pcharLeft, pcharRight, sizeLeft);
}

// Whether the bytes are one run of decimal digits of at most longMaxDigits, with its value in *plongValue.
bool Server_ReadDecimal(const char *pcharText, size_t sizeLength, long longMaxDigits, long *plongValue) {
    // The digit limit bounds the value, so it cannot overflow: 3 digits allow at most 999, 5 at
    // most 99999. An empty run fails, and leading zeros pass ("007" reads as 7).
    if (sizeLength == 0 || static_cast<long>(sizeLength) > longMaxDigits) return false;
    long longValue = 0;
    for (size_t sizeIndex = 0; sizeIndex < sizeLength; ++sizeIndex) {
        if (pcharText[sizeIndex] < '0' || pcharText[sizeIndex] > '9') return false;
        longValue = longValue * 10 + (pcharText[sizeIndex] - '0');
    }
    *plongValue = longValue;
    return true;
}

// Whether the bytes are an IPv4 literal: four decimal numbers of 0 to 255 joined by dots.
bool Server_IsIpv4Literal(const char *pcharText, size_t sizeLength) {
    long longParts = 0;
    size_t sizeStart = 0;
    for (size_t sizeIndex = 0; sizeIndex <= sizeLength; ++sizeIndex) {
        if (sizeIndex < sizeLength && pcharText[sizeIndex] != '.') continue;
        long longValue = 0;
        if (!Server_ReadDecimal(pcharText + sizeStart, sizeIndex - sizeStart, 3, &longValue) || longValue > 255) {
            return false;
        }
        ++longParts;
        sizeStart = sizeIndex + 1;
    }
    return longParts == 4;
}

// Whether the bytes are an IPv6 literal in brackets: hexadecimal digits, colons and dots between them.
bool Server_IsIpv6Literal(const char *pcharText, size_t sizeLength) {
    // Only the characters are checked, not how the groups are arranged; "[::]" is the shortest
    // text that passes.
    if (sizeLength < 4 || pcharText[0] != '[' || pcharText[sizeLength - 1] != ']') return false;
    for (size_t sizeIndex = 1; sizeIndex + 1 < sizeLength; ++sizeIndex) {
        if (!isxdigit(static_cast<unsigned char>(pcharText[sizeIndex])) && pcharText[sizeIndex] != ':' &&
            pcharText[sizeIndex] != '.') {
            return false;
        }
    }
    return true;
}

// Splits "name[:port]" (the name may be a bracketed IPv6 literal): the name's length, and false when a
// port is there but is not a number of 1 to 65535.
bool Server_SplitAuthority(const char *pcharAuthority, size_t *psizeName) {
    size_t sizeLength = strlen(pcharAuthority);
    const char *pcharColon = nullptr;
    // A bracketed name holds colons of its own, so the port's colon is looked for only after ']',
    // and any other byte there makes the text malformed; an unbracketed name splits at its first
    // colon, so "a:80:1" gives the port "80:1", which fails.
    if (pcharAuthority[0] == '[') {
        const char *pcharClose = strchr(pcharAuthority, ']');
        if (pcharClose == nullptr) return false;
        if (pcharClose[1] == ':') pcharColon = pcharClose + 1;
        else if (pcharClose[1] != '\0') return false;
    } else {
        pcharColon = strchr(pcharAuthority, ':');
    }
    if (pcharColon == nullptr) {
        *psizeName = sizeLength;
        return true;
    }
    long longPort = 0;
    *psizeName = static_cast<size_t>(pcharColon - pcharAuthority);
    // "host:" (an empty port), "host:0" and "host:65536" all fail; "host:08080" passes as port
    // 8080.
    return Server_ReadDecimal(pcharColon + 1, strlen(pcharColon + 1), 5, &longPort) && longPort >= 1 &&
           longPort <= 65535;
}

}  // namespace

// Returns how many header fields have this name, in any case, and copies the first one's value
// with its surrounding blanks trimmed; returns -1 when that value does not fit sizeValue with its
// NUL, and leaves an empty value when there is no such field.
long Server_ReadHeaderField(const char *pcharRequest, long longHeaderLength, const char *pcharName, char *pcharValue,
                            size_t sizeValue) {
    size_t sizeName = strlen(pcharName);
    long longCount = 0;
    bool boolFits = true;
    pcharValue[0] = '\0';
    // Lines after the request line, each ended by CR LF; the blank line ends the header.
    const char *pcharEnd = pcharRequest + longHeaderLength;
    const char *pcharLine = static_cast<const char *>(memchr(pcharRequest, '\n', static_cast<size_t>(longHeaderLength)));
    // The increment steps over the LF; a LF that is the header's last byte ends the loop.
    while (pcharLine != nullptr && ++pcharLine < pcharEnd) {
        const char *pcharLineEnd = static_cast<const char *>(memchr(pcharLine, '\n', static_cast<size_t>(pcharEnd - pcharLine)));
        if (pcharLineEnd == nullptr) pcharLineEnd = pcharEnd;
        size_t sizeLine = static_cast<size_t>(pcharLineEnd - pcharLine);
        // Only a trailing CR is dropped, so lines ended by a bare LF are read too.
        if (sizeLine > 0 && pcharLine[sizeLine - 1] == '\r') --sizeLine;
        // The colon must follow the name directly, so "Host :" is not a Host field; sizeLine >
        // sizeName keeps that colon inside the line.
        if (sizeLine > sizeName && pcharLine[sizeName] == ':' && Server_SameLetters(pcharLine, pcharName, sizeName)) {
            const char *pcharAt = pcharLine + sizeName + 1;
            const char *pcharStop = pcharLine + sizeLine;
            while (pcharAt < pcharStop && (*pcharAt == ' ' || *pcharAt == '\t')) ++pcharAt;
            while (pcharStop > pcharAt && (pcharStop[-1] == ' ' || pcharStop[-1] == '\t')) --pcharStop;
            if (longCount == 0) {
                size_t sizeCopy = static_cast<size_t>(pcharStop - pcharAt);
                // Only the first field sets boolFits; later fields of the same name are only
                // counted, which lets callers reject duplicates.
                boolFits = sizeCopy < sizeValue;
                if (boolFits) {
                    memcpy(pcharValue, pcharAt, sizeCopy);
                    pcharValue[sizeCopy] = '\0';
                }
            }
            ++longCount;
        }
        pcharLine = pcharLineEnd < pcharEnd ? pcharLineEnd : nullptr;
    }
    return boolFits ? longCount : -1;
}

// An empty Host, a bad port or an empty name (":80") is malformed. Any IPv4 or bracketed IPv6
// literal counts as ours, whatever address it names; only the part before the port is tested.
long Server_CheckHost(const char *pcharHost, const char *pcharHostName) {
    size_t sizeName = 0;
    if (pcharHost[0] == '\0' || !Server_SplitAuthority(pcharHost, &sizeName) || sizeName == 0) {
        return D_LONG_SERVER_HOST_MALFORMED;
    }
    if (Server_IsIpv4Literal(pcharHost, sizeName) || Server_IsIpv6Literal(pcharHost, sizeName)) {
        return D_LONG_SERVER_HOST_OURS;
    }
    if (pcharHost[sizeName - 1] == '.') --sizeName;  // the root's dot: "localhost." is "localhost"
    char charLocal[D_LONG_SERVER_HOST_NAME_SIZE + 8];
    snprintf(charLocal, sizeof(charLocal), "%s.local", pcharHostName);
    // The check for an empty host name keeps ".local" from matching when the server has no name,
    // so only "localhost" is ours then.
    if (Server_EqualsIgnoringCase(pcharHost, sizeName, "localhost") ||
        (pcharHostName[0] != '\0' && (Server_EqualsIgnoringCase(pcharHost, sizeName, pcharHostName) ||
                                      Server_EqualsIgnoringCase(pcharHost, sizeName, charLocal)))) {
        return D_LONG_SERVER_HOST_OURS;
    }
    return D_LONG_SERVER_HOST_FOREIGN;
}

int Server_IsCrossSite(const char *pcharRequest, long longHeaderLength, const char *pcharHost, char *pcharWhy,
                       size_t sizeWhy) {
    char charSite[32];
    long longSites = Server_ReadHeaderField(pcharRequest, longHeaderLength, "Sec-Fetch-Site", charSite, sizeof(charSite));
    char charOrigin[D_LONG_PROTOCOL_REQUEST_BUFFER];
    long longOrigins = Server_ReadHeaderField(pcharRequest, longHeaderLength, "Origin", charOrigin, sizeof(charOrigin));
    // A missing Sec-Fetch-Site gives 0 and counts as same-site; an overlong one gives -1 with an
    // empty value, which counts as another site.
    bool boolOtherSite = longSites != 0 && strcmp(charSite, "same-origin") != 0 && strcmp(charSite, "none") != 0;
    // Our own page's origin is "http://" and what it sent as Host; anything else ("null" too) is another's.
    const char *pcharScheme = "http://";
    size_t sizeScheme = strlen(pcharScheme);
    if (longOrigins != 0) {
        const char *pcharAuthority = charOrigin + sizeScheme;
        boolOtherSite = boolOtherSite || longOrigins != 1 || pcharHost == nullptr || strlen(charOrigin) < sizeScheme ||
                        !Server_SameLetters(charOrigin, pcharScheme, sizeScheme) ||
                        !Server_EqualsIgnoringCase(pcharAuthority, strlen(pcharAuthority), pcharHost);
    }
    if (!boolOtherSite) return 0;
    // When Origin is present, the reason quotes it even if Sec-Fetch-Site is what judged the
    // request.
    snprintf(pcharWhy, sizeWhy, "%s: %s", longOrigins != 0 ? "Origin" : "Sec-Fetch-Site",
             longOrigins != 0 ? charOrigin : charSite);
    return 1;
}

namespace {

// Reads a run of decimal digits into a value that stops growing at the cap; false when there is none.
bool Server_ReadRangeNumber(const char **ppcharAt, long long *plonglongValue) {
    // Saturates instead of overflowing: while the value is at most (cap-9)/10, value*10+9 stays
    // within the cap, and past that every further digit leaves the cap. With no digit it returns
    // false and leaves the position where it was.
    const char *pcharAt = *ppcharAt;
    long long longlongValue = 0;
    for (; *pcharAt >= '0' && *pcharAt <= '9'; ++pcharAt) {
        longlongValue = longlongValue > (D_LONGLONG_SERVER_RANGE_CAP - 9) / 10 ? D_LONGLONG_SERVER_RANGE_CAP
                                                                              : longlongValue * 10 + (*pcharAt - '0');
    }
    if (pcharAt == *ppcharAt) return false;
    *plonglongValue = longlongValue;
    *ppcharAt = pcharAt;
    return true;
}

}  // namespace

// Accepts "bytes=-N" (suffix), "bytes=A-" (from) and "bytes=A-B" (from-to), with a case-sensitive
// prefix; anything else, "bytes=-" too, is no range. Text after the range is ignored ("bytes=5-x"
// is from 5), except that a comma, after blanks, sets the last field.
Server_RangeField Server_ParseRangeValue(const char *pcharValue) {
    Server_RangeField structField = {D_LONG_SERVER_RANGE_NONE, 0, 0, false};
    if (strncmp(pcharValue, "bytes=", 6) != 0) return structField;
    const char *pcharAt = pcharValue + 6;
    long long longlongFirst = 0;
    long long longlongLast = 0;
    long longForm = D_LONG_SERVER_RANGE_NONE;
    if (*pcharAt == '-') {
        ++pcharAt;
        if (Server_ReadRangeNumber(&pcharAt, &longlongLast)) longForm = D_LONG_SERVER_RANGE_SUFFIX;
    } else if (Server_ReadRangeNumber(&pcharAt, &longlongFirst) && *pcharAt == '-') {
        ++pcharAt;
        longForm = Server_ReadRangeNumber(&pcharAt, &longlongLast) ? D_LONG_SERVER_RANGE_FROM_TO : D_LONG_SERVER_RANGE_FROM;
    }
    if (longForm == D_LONG_SERVER_RANGE_NONE) return structField;
    while (*pcharAt == ' ' || *pcharAt == '\t') ++pcharAt;
    structField = {longForm, longlongFirst, longlongLast, *pcharAt == ','};
    return structField;
}

Server_RangeField Server_ReadRangeField(const char *pcharRequest, long longHeaderLength) {
    char charValue[D_LONG_PROTOCOL_REQUEST_BUFFER];
    // A missing Range field (0) and an overlong one (-1) both parse as an empty value, which gives
    // no range.
    if (Server_ReadHeaderField(pcharRequest, longHeaderLength, "Range", charValue, sizeof(charValue)) < 1) {
        charValue[0] = '\0';
    }
    return Server_ParseRangeValue(charValue);
}

Server_ByteRange Server_ResolveRange(const Server_RangeField &structField, long long longlongSize) {
    // The whole file, not given, is the default; for an empty file last is -1.
    Server_ByteRange structRange = {0, longlongSize - 1, false, false};
    switch (structField.longForm) {
    // Gives the last N bytes: with size 1000, "bytes=-100" gives 900 to 999; N at or past the size
    // gives the whole file, and "-0" or an empty file is unsatisfiable.
    case D_LONG_SERVER_RANGE_SUFFIX:
        structRange.boolGiven = true;
        structRange.boolUnsatisfiable = structField.longlongLast == 0 || longlongSize == 0;
        structRange.longlongFirst = structField.longlongLast >= longlongSize ? 0 : longlongSize - structField.longlongLast;
        return structRange;
    case D_LONG_SERVER_RANGE_FROM_TO:
        // A reversed range such as "bytes=9-3" is treated as if no range had been asked for.
        if (structField.longlongFirst > structField.longlongLast) return structRange;
        // The end is clamped to the file: with size 1000, "bytes=500-5000" gives 500 to 999.
        if (structField.longlongLast < longlongSize) structRange.longlongLast = structField.longlongLast;
        // fall through
    case D_LONG_SERVER_RANGE_FROM:
        structRange.boolGiven = true;
        // A start at or past the size is unsatisfiable: "bytes=1000-" for a 1000-byte file.
        structRange.boolUnsatisfiable = structField.longlongFirst >= longlongSize;
        structRange.longlongFirst = structField.longlongFirst;
        return structRange;
    default:
        return structRange;
    }
}
