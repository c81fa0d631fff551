/*
 * CP932-aware string helpers: each scan starts at the first byte and, on meeting a lead byte,
 * steps over the trail byte too, so a trail byte such as 0x5C is never matched or replaced.
 * Text_WholeCharacters finds where a byte count can be cut without splitting a character.
 * Text_Format uses it to trim cut output, and Text_Append formats at the end of the existing text
 * through Text_Format. The UTF-8 checks are separate and test byte patterns only.
 */
#include "text/text.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

bool Text_IsLeadByte(unsigned char ucharByte) {
    return (ucharByte >= 0x81 && ucharByte <= 0x9F) || (ucharByte >= 0xE0 && ucharByte <= 0xFC);
}

size_t Text_WholeCharacters(const char *pcharText, size_t sizeLength) {
    size_t sizePosition = 0;
    while (sizePosition < sizeLength) {
        // A byte alone can't tell lead from trail, so the walk always starts at the beginning;
        // e.g. length 3 over "ab" plus a double-byte character gives 2, since the two-byte step
        // from 2 would pass 3.
        size_t sizeStep = Text_IsLeadByte(static_cast<unsigned char>(pcharText[sizePosition])) ? 2 : 1;
        if (sizePosition + sizeStep > sizeLength) break;
        sizePosition += sizeStep;
    }
    return sizePosition;
}

const char *Text_FindCharacter(const char *pcharText, char charTarget) {
    for (const char *pcharAt = pcharText; *pcharAt != '\0'; ++pcharAt) {
        if (*pcharAt == charTarget) return pcharAt;
        // A lead byte right before the NUL is not skipped, so the loop still stops at the
        // terminator.
        if (Text_IsLeadByte(static_cast<unsigned char>(*pcharAt)) && pcharAt[1] != '\0') ++pcharAt;
    }
    return nullptr;
}

const char *Text_FindLastCharacter(const char *pcharText, char charTarget) {
    return Text_FindLastCharacterIn(pcharText, strlen(pcharText), charTarget);
}

const char *Text_FindLastCharacterIn(const char *pcharText, size_t sizeLength, char charTarget) {
    const char *pcharFound = nullptr;
    const char *pcharEnd = pcharText + sizeLength;
    for (const char *pcharAt = pcharText; pcharAt < pcharEnd; ++pcharAt) {
        // Each match overwrites the last, so the final one wins; the skip never steps past
        // pcharEnd.
        if (*pcharAt == charTarget) pcharFound = pcharAt;
        if (Text_IsLeadByte(static_cast<unsigned char>(*pcharAt)) && pcharAt + 1 < pcharEnd) ++pcharAt;
    }
    return pcharFound;
}

void Text_ReplaceCharacter(char *pcharText, char charFrom, char charTo) {
    for (char *pcharAt = pcharText; *pcharAt != '\0'; ++pcharAt) {
        // Only bytes at character starts are compared, so a trail byte equal to charFrom stays as
        // it is.
        if (*pcharAt == charFrom) {
            *pcharAt = charTo;
        } else if (Text_IsLeadByte(static_cast<unsigned char>(*pcharAt)) && pcharAt[1] != '\0') {
            ++pcharAt;
        }
    }
}

int Text_Format(char *pcharBuffer, size_t sizeBuffer, const char *pcharFormat, ...) {
    if (sizeBuffer == 0) return -1;
    va_list valist;
    va_start(valist, pcharFormat);
    int intLength = vsnprintf(pcharBuffer, sizeBuffer, pcharFormat, valist);
    va_end(valist);
    if (intLength < 0) {
        pcharBuffer[0] = '\0';
        return -1;
    }
    // vsnprintf returns the full length wanted, so a value of sizeBuffer or more means the output
    // was cut.
    if (static_cast<size_t>(intLength) < sizeBuffer) return 0;
    // The kept sizeBuffer-1 bytes may end in a lone lead byte; e.g. size 4 with "ab" plus a
    // double-byte character holds 'a','b',lead and is cut to "ab".
    pcharBuffer[Text_WholeCharacters(pcharBuffer, sizeBuffer - 1)] = '\0';
    return -1;
}

int Text_Append(char *pcharBuffer, size_t sizeBuffer, const char *pcharText) {
    size_t sizeUsed = strnlen(pcharBuffer, sizeBuffer);
    // strnlen stops at sizeBuffer, so a buffer with no NUL inside gives -1 and nothing is written.
    if (sizeUsed >= sizeBuffer) return -1;
    return Text_Format(pcharBuffer + sizeUsed, sizeBuffer - sizeUsed, "%s", pcharText);
}

bool Text_IsUtf8(const char *pcharText, size_t sizeLength) {
    const unsigned char *pucharAt = reinterpret_cast<const unsigned char *>(pcharText);
    const unsigned char *pucharEnd = pucharAt + sizeLength;
    while (pucharAt < pucharEnd) {
        unsigned char ucharLead = *pucharAt;
        // Byte 0x00, continuation bytes, 0xC0, 0xC1 and 0xF5-0xFF all get -1 and fail.
        int intFollowing = ucharLead >= 0x01 && ucharLead < 0x80 ? 0 : ucharLead >= 0xC2 && ucharLead <= 0xDF ? 1
                         : ucharLead >= 0xE0 && ucharLead <= 0xEF                                          ? 2
                         : ucharLead >= 0xF0 && ucharLead <= 0xF4                                          ? 3
                                                                                                            : -1;
        // The whole sequence must fit before pucharEnd.
        if (intFollowing < 0 || pucharEnd - pucharAt <= intFollowing) return false;
        for (int intIndex = 1; intIndex <= intFollowing; ++intIndex) {
            if ((pucharAt[intIndex] & 0xC0) != 0x80) return false;
        }
        pucharAt += intFollowing + 1;
    }
    return true;
}

bool Text_LooksLikeUtf8(const char *pcharText) {
    size_t sizeLength = strlen(pcharText);
    bool boolBeyondAscii = false;
    for (size_t sizeIndex = 0; sizeIndex < sizeLength; ++sizeIndex) {
        boolBeyondAscii = boolBeyondAscii || static_cast<unsigned char>(pcharText[sizeIndex]) >= 0x80;
    }
    // Pure ASCII gives false even though it is valid UTF-8.
    return boolBeyondAscii && Text_IsUtf8(pcharText, sizeLength);
}
