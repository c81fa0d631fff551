// sorvane-client: the pieces of the command protocol, and the exchange with a server.
#include "client/client.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "client/client_exchange.h"
#include "crypt/crypt.h"
#include "text/text.h"

namespace {

constexpr char D_CHAR_CLIENT_REQUEST_FORMAT[] = "POST /ftp.cgi HTTP/1.1\r\nHost: %s:%ld\r\nContent-Length: %ld\r\n\r\n";
constexpr long D_LONG_CLIENT_PROGRESS_BAR = 30;
// Milliseconds of a download before its speed is shown.
constexpr long D_LONG_CLIENT_PROGRESS_SETTLE_MS = 500;
constexpr char D_CHAR_CLIENT_PART_SUFFIX[] = ".part";
constexpr char D_CHAR_CLIENT_COLUMN_GAP[] = "  ";

void Client_SetMessage(char *pcharMessage, size_t sizeMessage, const char *pcharText, const char *pcharDetail) {
    if (sizeMessage == 0) return;
    int intLength = snprintf(pcharMessage, sizeMessage, pcharText, pcharDetail);
    // A message cut to its buffer ends on a whole character, so that it still converts for the terminal.
    if (intLength > 0 && static_cast<size_t>(intLength) >= sizeMessage) {
        pcharMessage[Text_WholeCharacters(pcharMessage, strlen(pcharMessage))] = '\0';
    }
}

// The same with an argument as it came from the terminal: it is put into the CP932 message in CP932.
// When it cannot be converted, or is too long, its bytes outside printable ASCII are shown as '?'.
void Client_SetArgumentMessage(char *pcharMessage, size_t sizeMessage, const char *pcharText,
                               const char *pcharArgument) {
    char charArgument[D_SIZE_CLIENT_MESSAGE];
    if (Platform_TerminalTextToText(pcharArgument, charArgument, sizeof(charArgument)) != 0) {
        size_t sizeLength = 0;
        for (; pcharArgument[sizeLength] != '\0' && sizeLength + 1 < sizeof(charArgument); ++sizeLength) {
            unsigned char ucharByte = static_cast<unsigned char>(pcharArgument[sizeLength]);
            charArgument[sizeLength] = (ucharByte < 0x20 || ucharByte >= 0x7F) ? '?' : pcharArgument[sizeLength];
        }
        charArgument[sizeLength] = '\0';
    }
    Client_SetMessage(pcharMessage, sizeMessage, pcharText, charArgument);
}

// Copies a text from the terminal into a CP932 field. 0, or -1 when it cannot be converted or does not fit.
int Client_TakeArgument(const char *pcharArgument, char *pcharField, size_t sizeField) {
    return Platform_TerminalTextToText(pcharArgument, pcharField, sizeField);
}

// The value of an option given as "--name=value" or as "--name value". nullptr when it is missing.
const char *Client_OptionValue(int intArgc, char **ppcharArgv, int *pintIndex, const char *pcharName) {
    const char *pcharArgument = ppcharArgv[*pintIndex];
    size_t sizeName = strlen(pcharName);
    if (strncmp(pcharArgument, pcharName, sizeName) == 0 && pcharArgument[sizeName] == '=') {
        return pcharArgument + sizeName + 1;
    }
    if (*pintIndex + 1 >= intArgc) return nullptr;
    *pintIndex += 1;
    return ppcharArgv[*pintIndex];
}

// Whether the argument is the option, alone or in its "--name=value" form.
bool Client_IsOption(const char *pcharArgument, const char *pcharName) {
    size_t sizeName = strlen(pcharName);
    return strncmp(pcharArgument, pcharName, sizeName) == 0 &&
           (pcharArgument[sizeName] == '\0' || pcharArgument[sizeName] == '=');
}

bool Client_IsTrailByte(unsigned char ucharByte) {
    return (ucharByte >= 0x40 && ucharByte <= 0x7E) || (ucharByte >= 0x80 && ucharByte <= 0xFC);
}

// A text from the server made safe for a terminal: control bytes and broken double-byte characters
// become '?', so that no escape sequence reaches the terminal and no lead byte swallows the padding.
// Writes at most sizeOut - 1 bytes and a NUL; gives back the bytes written.
size_t Client_CleanCell(const char *pcharText, char *pcharOut, size_t sizeOut) {
    size_t sizeWritten = 0;
    const unsigned char *pucharText = reinterpret_cast<const unsigned char *>(pcharText);
    while (*pucharText != '\0' && sizeWritten + 1 < sizeOut) {
        unsigned char ucharByte = *pucharText;
        if (Text_IsLeadByte(ucharByte)) {
            if (Client_IsTrailByte(pucharText[1]) && sizeWritten + 2 < sizeOut) {
                pcharOut[sizeWritten++] = static_cast<char>(ucharByte);
                pcharOut[sizeWritten++] = static_cast<char>(pucharText[1]);
                pucharText += 2;
                continue;
            }
            pcharOut[sizeWritten++] = '?';
            pucharText += 1;
            continue;
        }
        pcharOut[sizeWritten++] = (ucharByte < 0x20 || ucharByte == 0x7F) ? '?' : static_cast<char>(ucharByte);
        pucharText += 1;
    }
    pcharOut[sizeWritten] = '\0';
    return sizeWritten;
}

// The last separator ('\' or '/') of a CP932 path, outside double-byte characters; nullptr when none.
const char *Client_FindLastSeparator(const char *pcharPath) {
    const char *pcharBackslash = Text_FindLastCharacter(pcharPath, '\\');
    const char *pcharSlash = Text_FindLastCharacter(pcharPath, '/');
    if (pcharBackslash == nullptr) return pcharSlash;
    if (pcharSlash == nullptr) return pcharBackslash;
    return pcharBackslash > pcharSlash ? pcharBackslash : pcharSlash;
}

// The four cells of an entry's line in the table: name, type or size, time, physical path.
void Client_EntryCells(const Protocol_ListingEntry &structEntry, const char *ppcharCells[4]) {
    ppcharCells[0] = structEntry.charFileName;
    ppcharCells[1] = structEntry.charFileType[0] != '\0' ? structEntry.charFileType : structEntry.charFileSize;
    ppcharCells[2] = structEntry.charUpdateTime;
    ppcharCells[3] = structEntry.charPhysicalPath;
}

// Appends a cell and, unless it is the last of its line, blanks up to the column's width and the gap.
void Client_AppendCell(char *pcharTable, size_t *psizeUsed, const char *pcharCell, size_t sizeWidth, bool boolLast) {
    size_t sizeCell = strlen(pcharCell);
    memcpy(pcharTable + *psizeUsed, pcharCell, sizeCell);
    *psizeUsed += sizeCell;
    if (boolLast) {
        // No blanks at the end of a line whose last cells are empty.
        while (*psizeUsed > 0 && pcharTable[*psizeUsed - 1] == ' ') --*psizeUsed;
        pcharTable[(*psizeUsed)++] = '\n';
        return;
    }
    for (size_t sizePad = sizeCell; sizePad < sizeWidth; ++sizePad) pcharTable[(*psizeUsed)++] = ' ';
    memcpy(pcharTable + *psizeUsed, D_CHAR_CLIENT_COLUMN_GAP, sizeof(D_CHAR_CLIENT_COLUMN_GAP) - 1);
    *psizeUsed += sizeof(D_CHAR_CLIENT_COLUMN_GAP) - 1;
}

// A byte count for people: bytes below 10 KiB, then KiB, MiB or GiB with one decimal.
void Client_FormatSize(long long longlongBytes, char *pcharText, size_t sizeText) {
    if (longlongBytes < 10 * 1024LL) {
        snprintf(pcharText, sizeText, "%lld B", longlongBytes);
    } else if (longlongBytes < 1024LL * 1024) {
        snprintf(pcharText, sizeText, "%.1f KiB", static_cast<double>(longlongBytes) / 1024.0);
    } else if (longlongBytes < 1024LL * 1024 * 1024) {
        snprintf(pcharText, sizeText, "%.1f MiB", static_cast<double>(longlongBytes) / (1024.0 * 1024.0));
    } else {
        snprintf(pcharText, sizeText, "%.1f GiB", static_cast<double>(longlongBytes) / (1024.0 * 1024.0 * 1024.0));
    }
}

// What the arguments give besides the options' record: texts that are checked once all are read.
struct Client_ArgumentTexts {
    const char *pcharPassword;
    const char *pcharPath;
    const char *pcharOutput;
};

// Takes the value of an option that has one (--host, --port, --password, --key, --output, -o). 0, or -1
// with the message.
int Client_TakeOptionValue(const char *pcharName, const char *pcharValue, Client_Options *pstructOptions,
                           Client_ArgumentTexts *pstructTexts, char *pcharMessage, size_t sizeMessage) {
    if (strcmp(pcharName, "--key") == 0) {
        if (snprintf(pstructOptions->charKeyText, sizeof(pstructOptions->charKeyText), "%s", pcharValue) >=
                static_cast<int>(sizeof(pstructOptions->charKeyText)) ||
            pcharValue[0] == '\0') {
            Client_SetMessage(pcharMessage, sizeMessage, "%s: アクセスキーが空か長すぎます", "--key");
            return -1;
        }
    } else if (strcmp(pcharName, "--host") == 0) {
        pstructOptions->longHostGiven = 1;
        if (pcharValue[0] == '\0' ||
            snprintf(pstructOptions->charHost, sizeof(pstructOptions->charHost), "%s", pcharValue) >=
                static_cast<int>(sizeof(pstructOptions->charHost))) {
            Client_SetMessage(pcharMessage, sizeMessage, "%s: ホスト名が空か長すぎます", "--host");
            return -1;
        }
    } else if (strcmp(pcharName, "--port") == 0) {
        char *pcharEnd = nullptr;
        long longPort = strtol(pcharValue, &pcharEnd, 10);
        if (pcharEnd == pcharValue || *pcharEnd != '\0' || longPort < 1 || longPort > 65535) {
            Client_SetArgumentMessage(pcharMessage, sizeMessage, "--port: %s はポート番号 (1-65535) ではありません",
                                      pcharValue);
            return -1;
        }
        pstructOptions->longPort = longPort;
        pstructOptions->longPortGiven = 1;
    } else if (strcmp(pcharName, "--password") == 0) {
        pstructTexts->pcharPassword = pcharValue;
        pstructOptions->longPasswordGiven = 1;
    } else {
        pstructTexts->pcharOutput = pcharValue;
    }
    return 0;
}

// Reads an option at *pintIndex (and its value, which may be the next argument). 0, or -1 with the message.
int Client_ReadOption(int intArgc, char **ppcharArgv, int *pintIndex, Client_Options *pstructOptions,
                      Client_ArgumentTexts *pstructTexts, char *pcharMessage, size_t sizeMessage) {
    static const char *const ppcharValueOptions[] = {"--host", "--port", "--password", "--key", "--output", "-o"};
    const char *pcharArgument = ppcharArgv[*pintIndex];
    if (strcmp(pcharArgument, "--force") == 0) {
        pstructOptions->longForce = 1;
        return 0;
    }
    const char *pcharName = nullptr;
    for (const char *pcharCandidate : ppcharValueOptions) {
        if (Client_IsOption(pcharArgument, pcharCandidate)) {
            pcharName = pcharCandidate;
            break;
        }
    }
    if (pcharName == nullptr) {
        Client_SetArgumentMessage(pcharMessage, sizeMessage, "不明なオプションです: %s", pcharArgument);
        return -1;
    }
    const char *pcharValue = Client_OptionValue(intArgc, ppcharArgv, pintIndex, pcharName);
    if (pcharValue == nullptr) {
        Client_SetMessage(pcharMessage, sizeMessage, "オプション %s には値が必要です", pcharName);
        return -1;
    }
    return Client_TakeOptionValue(pcharName, pcharValue, pstructOptions, pstructTexts, pcharMessage, sizeMessage);
}

// Reads a word that is not an option: the command first, then the path. 0, or -1 with the message.
int Client_ReadWord(const char *pcharArgument, Client_Options *pstructOptions, Client_ArgumentTexts *pstructTexts,
                    char *pcharMessage, size_t sizeMessage) {
    static const struct {
        const char *pcharWord;
        long longCommand;
    } structCommands[] = {{"ls", D_LONG_CLIENT_COMMAND_LIST},
                          {"get", D_LONG_CLIENT_COMMAND_GET},
                          {"ticket", D_LONG_CLIENT_COMMAND_TICKET},
                          {"pair", D_LONG_CLIENT_COMMAND_PAIR}};
    if (pstructOptions->longCommand == -1) {
        for (const auto &structCommand : structCommands) {
            if (strcmp(pcharArgument, structCommand.pcharWord) != 0) continue;
            pstructOptions->longCommand = structCommand.longCommand;
            return 0;
        }
        Client_SetArgumentMessage(pcharMessage, sizeMessage,
                                  "不明なコマンドです: %s (ls、get、ticket、pair のどれかを指定してください)", pcharArgument);
        return -1;
    }
    if (pstructTexts->pcharPath == nullptr) {
        pstructTexts->pcharPath = pcharArgument;
        return 0;
    }
    Client_SetArgumentMessage(pcharMessage, sizeMessage, "引数が多すぎます (%s)", pcharArgument);
    return -1;
}

// Checks what the arguments gave once all are read, and takes the texts into the record in CP932. 0, or
// -1 with the message.
int Client_SettleArguments(const Client_ArgumentTexts &structTexts, const char *pcharEnvironmentPassword,
                           Client_Options *pstructOptions, char *pcharMessage, size_t sizeMessage) {
    if (pstructOptions->longCommand == -1) {
        Client_SetMessage(pcharMessage, sizeMessage, "%s",
                          "コマンドが指定されていません (ls、get、ticket、pair のどれかを指定してください)");
        return -1;
    }
    if (structTexts.pcharPath == nullptr) {
        Client_SetMessage(pcharMessage, sizeMessage, "%s", "パスが指定されていません");
        return -1;
    }
    if ((structTexts.pcharOutput != nullptr || pstructOptions->longForce != 0) &&
        pstructOptions->longCommand != D_LONG_CLIENT_COMMAND_GET) {
        Client_SetMessage(pcharMessage, sizeMessage, "%s", "-o と --force は get でしか使えません");
        return -1;
    }
    if (Client_TakeArgument(structTexts.pcharPath, pstructOptions->charPath, sizeof(pstructOptions->charPath)) != 0) {
        Client_SetMessage(
            pcharMessage, sizeMessage, "%s",
            "パスが長すぎるか、端末の文字コードで書かれていないか、CP932 で表せない文字を含んでいます");
        return -1;
    }
    if (structTexts.pcharOutput != nullptr) {
        if (structTexts.pcharOutput[0] == '\0' ||
            Client_TakeArgument(structTexts.pcharOutput, pstructOptions->charOutput, sizeof(pstructOptions->charOutput)) != 0) {
            Client_SetMessage(pcharMessage, sizeMessage, "%s",
                              "-o: ファイル名が空か長すぎるか、CP932 で表せない文字を含んでいます");
            return -1;
        }
    }
    const char *pcharPassword = structTexts.pcharPassword;
    if (pcharPassword == nullptr && pcharEnvironmentPassword != nullptr && pcharEnvironmentPassword[0] != '\0') {
        pcharPassword = pcharEnvironmentPassword;
    }
    if (pcharPassword == nullptr) pcharPassword = D_CHAR_CLIENT_DEFAULT_PASSWORD;
    if (pcharPassword[0] == '\0' ||
        Client_TakeArgument(pcharPassword, pstructOptions->charPassword, sizeof(pstructOptions->charPassword)) != 0) {
        Client_SetMessage(pcharMessage, sizeMessage, "%s",
                          "パスワードが空か長すぎるか、CP932 で表せない文字を含んでいます");
        return -1;
    }
    return 0;
}

}  // namespace

int Client_ParseArguments(int intArgc, char **ppcharArgv, const char *pcharEnvironmentPassword,
                          Client_Options *pstructOptions, char *pcharMessage, size_t sizeMessage) {
    memset(pstructOptions, 0, sizeof(*pstructOptions));
    snprintf(pstructOptions->charHost, sizeof(pstructOptions->charHost), "%s", D_CHAR_CLIENT_DEFAULT_HOST);
    pstructOptions->longPort = D_LONG_CLIENT_DEFAULT_PORT;
    pstructOptions->longCommand = -1;
    Client_ArgumentTexts structTexts = {nullptr, nullptr, nullptr};
    bool boolOptionsEnded = false;
    for (int intIndex = 1; intIndex < intArgc; ++intIndex) {
        const char *pcharArgument = ppcharArgv[intIndex];
        bool boolOption = !boolOptionsEnded && pcharArgument[0] == '-' && pcharArgument[1] != '\0';
        if (boolOption && strcmp(pcharArgument, "--") == 0) {
            boolOptionsEnded = true;
            continue;
        }
        if (boolOption && (strcmp(pcharArgument, "-h") == 0 || strcmp(pcharArgument, "--help") == 0)) {
            pstructOptions->longCommand = D_LONG_CLIENT_COMMAND_HELP;
            return 0;
        }
        int intRead = boolOption ? Client_ReadOption(intArgc, ppcharArgv, &intIndex, pstructOptions, &structTexts,
                                                     pcharMessage, sizeMessage)
                                 : Client_ReadWord(pcharArgument, pstructOptions, &structTexts, pcharMessage, sizeMessage);
        if (intRead != 0) return -1;
    }
    return Client_SettleArguments(structTexts, pcharEnvironmentPassword, pstructOptions, pcharMessage, sizeMessage);
}


int Client_FormatTicketAddress(const char *pcharAnswer, const char *pcharHost, long longPort, const char *pcharPath,
                               char *pcharAddress, size_t sizeAddress) {
    Protocol_TicketAnswer structTicket;
    if (Protocol_ParseTicketAnswer(pcharAnswer, static_cast<long>(strlen(pcharAnswer)), &structTicket) != 0) return -1;
    // The published tree's separator is '/', which is no CP932 character's second byte. The name goes in
    // UTF-8, as a browser reads an address (and the server writes it into the saved file's name).
    const char *pcharLast = strrchr(pcharPath, '/');
    char charName[4 * D_LONG_PROTOCOL_PATH_SIZE];
    if (Platform_TextToUtf8(pcharLast == nullptr ? pcharPath : pcharLast + 1, charName, sizeof(charName)) != 0) return -1;
    const char *pcharName = charName;
    int intLength =
        snprintf(pcharAddress, sizeAddress, "http://%s:%ld/f/%s/", pcharHost, longPort, structTicket.charTicket);
    if (intLength < 0 || static_cast<size_t>(intLength) >= sizeAddress) return -1;
    size_t sizeAt = static_cast<size_t>(intLength);
    for (const char *pcharAt = pcharName; *pcharAt != '\0'; ++pcharAt) {
        unsigned char ucharByte = static_cast<unsigned char>(*pcharAt);
        bool boolPlain = isalnum(ucharByte) != 0 && ucharByte < 0x80;
        boolPlain = boolPlain || ucharByte == '-' || ucharByte == '_' || ucharByte == '.' || ucharByte == '~';
        int intWritten = boolPlain ? snprintf(pcharAddress + sizeAt, sizeAddress - sizeAt, "%c", ucharByte)
                                   : snprintf(pcharAddress + sizeAt, sizeAddress - sizeAt, "%%%02X", ucharByte);
        if (intWritten < 0 || static_cast<size_t>(intWritten) >= sizeAddress - sizeAt) return -1;
        sizeAt += static_cast<size_t>(intWritten);
    }
    return 0;
}

long Client_RequestLength(const char *pcharHost, long longPort, long longCommandLength) {
    long longBodyLength = D_LONG_CLIENT_ENVELOPE_HEADER + longCommandLength;
    int intHeaderLength = snprintf(nullptr, 0, D_CHAR_CLIENT_REQUEST_FORMAT, pcharHost, longPort, longBodyLength);
    return static_cast<long>(intHeaderLength) + longBodyLength;
}

int Client_BuildRequest(const char *pcharHost, long longPort, const char *pcharCommandLine, const char *pcharPassword,
                        char **ppcharRequest, long *plongRequestLength) {
    long longCommandLength = static_cast<long>(strlen(pcharCommandLine));
    long longRequestLength = Client_RequestLength(pcharHost, longPort, longCommandLength);
    if (longRequestLength > D_LONG_PROTOCOL_REQUEST_LIMIT) return -1;
    unsigned char *pucharEnvelope = nullptr;
    long longEnvelopeLength = 0;
    if (Crypt_Encrypt(reinterpret_cast<const unsigned char *>(pcharCommandLine), longCommandLength, pcharPassword,
                       &pucharEnvelope, &longEnvelopeLength) != 0) {
        return -1;
    }
    // One byte more than the request, for snprintf's NUL after the header.
    char *pcharRequest = static_cast<char *>(malloc(static_cast<size_t>(longRequestLength) + 1));
    if (pcharRequest == nullptr) {
        free(pucharEnvelope);
        return -1;
    }
    int intHeaderLength = snprintf(pcharRequest, static_cast<size_t>(longRequestLength) + 1,
                                   D_CHAR_CLIENT_REQUEST_FORMAT, pcharHost, longPort, longEnvelopeLength);
    memcpy(pcharRequest + intHeaderLength, pucharEnvelope, static_cast<size_t>(longEnvelopeLength));
    free(pucharEnvelope);
    *ppcharRequest = pcharRequest;
    *plongRequestLength = longRequestLength;
    return 0;
}

int Client_CheckEnvelopeHeader(const unsigned char *pucharEnvelopeHeader, const char *pcharPassword) {
    unsigned char *pucharPayload = nullptr;
    long longPayloadLength = 0;
    if (Crypt_Decrypt(pucharEnvelopeHeader, D_LONG_CLIENT_ENVELOPE_HEADER, pcharPassword, &pucharPayload,
                       &longPayloadLength) != 0) {
        return -1;
    }
    free(pucharPayload);
    return 0;
}

int Client_DecipherPiece(const unsigned char *pucharEnvelopeHeader, unsigned char *pucharPiece, long longLength,
                         const char *pcharPassword) {
    unsigned char ucharKeyNumber = 0;
    if (Crypt_OpenEnvelope(pucharEnvelopeHeader, pcharPassword, &ucharKeyNumber) != 0) return -1;
    if (longLength > 0) Crypt_DecryptPiece(pucharPiece, pucharPiece, longLength, ucharKeyNumber);
    return 0;
}

namespace {

// The envelope's reader: its payload bytes, deciphered with the key number of the answer's opening.
struct Client_EnvelopeReader {
    unsigned char ucharKeyNumber;
};

long Client_ReceiveEnvelopePayload(Client_Exchange *pstructExchange, unsigned char *pucharBuffer, long longSize) {
    long longGot = Client_ReceiveSome(pstructExchange, pucharBuffer, longSize);
    if (longGot <= 0) return -1;
    const Client_EnvelopeReader *pstructReader = static_cast<const Client_EnvelopeReader *>(pstructExchange->pvoidReaderState);
    Crypt_DecryptPiece(pucharBuffer, pucharBuffer, longGot, pstructReader->ucharKeyNumber);
    return longGot;
}

void Client_ReleaseEnvelopeReader(Client_Exchange *pstructExchange) { free(pstructExchange->pvoidReaderState); }

const Client_PayloadReader structClientEnvelopeReader = {Client_ReceiveEnvelopePayload, Client_ReleaseEnvelopeReader};

}  // namespace

int Client_StartExchange(const char *pcharHost, long longPort, const char *pcharPassword, const char *pcharRequest,
                         long longRequestLength, Client_Exchange *pstructExchange, long *plongOutcome) {
    long long longlongContentLength = 0;
    if (Client_ReceiveAnswerHeader(pcharHost, longPort, pcharRequest, longRequestLength, D_LONG_CLIENT_ENVELOPE_HEADER,
                                   pstructExchange, &longlongContentLength, plongOutcome) != 0) {
        return -1;
    }
    // The envelope's lengths are signed 32-bit numbers.
    unsigned char ucharEnvelopeHeader[D_LONG_CLIENT_ENVELOPE_HEADER];
    if (longlongContentLength > D_LONGLONG_PROTOCOL_LEGACY_MAX_OFFSET ||
        Client_ReceiveExactly(pstructExchange, ucharEnvelopeHeader, D_LONG_CLIENT_ENVELOPE_HEADER) != 0) {
        return Client_FailExchange(pstructExchange, plongOutcome, D_LONG_CLIENT_EXIT_BAD_ANSWER);
    }
    Client_EnvelopeReader structKey;
    if (Client_CheckEnvelopeHeader(ucharEnvelopeHeader, pcharPassword) != 0 ||
        Crypt_OpenEnvelope(ucharEnvelopeHeader, pcharPassword, &structKey.ucharKeyNumber) != 0) {
        return Client_FailExchange(pstructExchange, plongOutcome, D_LONG_CLIENT_EXIT_WRONG_PASSWORD);
    }
    Client_EnvelopeReader *pstructReader = static_cast<Client_EnvelopeReader *>(malloc(sizeof(Client_EnvelopeReader)));
    if (pstructReader == nullptr) return Client_FailExchange(pstructExchange, plongOutcome, D_LONG_CLIENT_EXIT_FAILURE);
    *pstructReader = structKey;
    Client_AttachReader(pstructExchange, &structClientEnvelopeReader, pstructReader);
    pstructExchange->longlongPayloadLength = longlongContentLength - D_LONG_CLIENT_ENVELOPE_HEADER;
    *plongOutcome = D_LONG_CLIENT_EXIT_OK;
    return 0;
}

int Client_FormatListing(const Protocol_ListingEntry *pstructEntries, long longCount, char **ppcharTable) {
    static const char *const ppcharHeadings[4] = {"名前", "サイズ", "更新日時", "パス"};
    size_t sizeWidths[4];
    for (long longColumn = 0; longColumn < 4; ++longColumn) sizeWidths[longColumn] = strlen(ppcharHeadings[longColumn]);
    char charCell[512];
    // First pass: the widths of the columns, measured on the cells as they will be shown.
    for (long longIndex = 0; longIndex < longCount; ++longIndex) {
        const char *ppcharCells[4];
        Client_EntryCells(pstructEntries[longIndex], ppcharCells);
        for (long longColumn = 0; longColumn < 4; ++longColumn) {
            size_t sizeCell = Client_CleanCell(ppcharCells[longColumn], charCell, sizeof(charCell));
            if (sizeCell > sizeWidths[longColumn]) sizeWidths[longColumn] = sizeCell;
        }
    }
    size_t sizeLineCapacity = 0;
    for (long longColumn = 0; longColumn < 4; ++longColumn) sizeLineCapacity += sizeWidths[longColumn] + 2;
    size_t sizeTable = sizeLineCapacity * static_cast<size_t>(longCount + 1) + 1;
    char *pcharTable = static_cast<char *>(malloc(sizeTable));
    if (pcharTable == nullptr) return -1;
    size_t sizeUsed = 0;
    for (long longColumn = 0; longColumn < 4; ++longColumn) {
        Client_AppendCell(pcharTable, &sizeUsed, ppcharHeadings[longColumn], sizeWidths[longColumn], longColumn == 3);
    }
    for (long longIndex = 0; longIndex < longCount; ++longIndex) {
        const char *ppcharCells[4];
        Client_EntryCells(pstructEntries[longIndex], ppcharCells);
        for (long longColumn = 0; longColumn < 4; ++longColumn) {
            Client_CleanCell(ppcharCells[longColumn], charCell, sizeof(charCell));
            Client_AppendCell(pcharTable, &sizeUsed, charCell, sizeWidths[longColumn], longColumn == 3);
        }
    }
    pcharTable[sizeUsed] = '\0';
    *ppcharTable = pcharTable;
    return 0;
}

long Client_FindEntry(const Protocol_ListingEntry *pstructEntries, long longCount, const char *pcharPhysicalPath) {
    for (long longIndex = 0; longIndex < longCount; ++longIndex) {
        if (strcmp(pstructEntries[longIndex].charPhysicalPath, pcharPhysicalPath) == 0) return longIndex;
    }
    return -1;
}

int Client_ParentPath(const char *pcharRemotePath, char *pcharParent, size_t sizeParent) {
    const char *pcharSeparator = Client_FindLastSeparator(pcharRemotePath);
    if (pcharSeparator == nullptr || pcharSeparator == pcharRemotePath) return -1;
    size_t sizeLength = static_cast<size_t>(pcharSeparator - pcharRemotePath);
    if (sizeLength + 1 > sizeParent) return -1;
    memcpy(pcharParent, pcharRemotePath, sizeLength);
    pcharParent[sizeLength] = '\0';
    return 0;
}

int Client_DefaultOutputName(const char *pcharRemotePath, char *pcharName, size_t sizeName) {
    const char *pcharSeparator = Client_FindLastSeparator(pcharRemotePath);
    const char *pcharLast = pcharSeparator != nullptr ? pcharSeparator + 1 : pcharRemotePath;
    if (pcharLast[0] == '\0' || strcmp(pcharLast, ".") == 0 || strcmp(pcharLast, "..") == 0) return -1;
    // Bytes that would make the name something other than a plain file on Windows (a stream after
    // ':', a wildcard, a redirection) are not taken from a remote name; -o can still give them.
    const unsigned char *pucharByte = reinterpret_cast<const unsigned char *>(pcharLast);
    while (*pucharByte != '\0') {
        if (Text_IsLeadByte(*pucharByte) && pucharByte[1] != '\0') {
            pucharByte += 2;
            continue;
        }
        if (*pucharByte < 0x20 || strchr(":*?\"<>|", *pucharByte) != nullptr) return -1;
        ++pucharByte;
    }
    size_t sizeLength = strlen(pcharLast);
    if (sizeLength + 1 > sizeName) return -1;
    memcpy(pcharName, pcharLast, sizeLength + 1);
    return 0;
}

int Client_GetLocalFileSize(const char *pcharLocalPath, long long *plonglongSize) {
    FILE *pfileLocal = Platform_OpenFile(pcharLocalPath, "rb");
    if (pfileLocal == nullptr) {
        // Nothing to resume. Should the file exist after all (unreadable), opening it for appending
        // finds it longer than the offset and the download stops there.
        *plonglongSize = 0;
        return 0;
    }
    // A folder opens on some systems but cannot be read.
    int intFirst = fgetc(pfileLocal);
    bool boolReadable = !(intFirst == EOF && ferror(pfileLocal));
    fclose(pfileLocal);
    // The size in 64 bits, also where a long has 32.
    Platform_FileStatus structStatus;
    if (!boolReadable || Platform_GetFileStatus(pcharLocalPath, &structStatus) != 0 || structStatus.longDirectory != 0) {
        return -1;
    }
    *plonglongSize = structStatus.longlongSize;
    return 0;
}

int Client_FormatProgress(long long longlongDone, long long longlongTotal, long long longlongStart,
                          long long longlongMilliseconds, char *pcharLine, size_t sizeLine) {
    long longFilled = D_LONG_CLIENT_PROGRESS_BAR;
    long longPercent = 100;
    if (longlongTotal > 0 && longlongDone < longlongTotal) {
        longFilled = static_cast<long>(longlongDone * D_LONG_CLIENT_PROGRESS_BAR / longlongTotal);
        longPercent = static_cast<long>(longlongDone * 100 / longlongTotal);
    }
    char charBar[D_LONG_CLIENT_PROGRESS_BAR + 1];
    for (long longIndex = 0; longIndex < D_LONG_CLIENT_PROGRESS_BAR; ++longIndex) {
        charBar[longIndex] = longIndex < longFilled ? '#' : '-';
    }
    charBar[D_LONG_CLIENT_PROGRESS_BAR] = '\0';
    char charDone[32];
    char charTotal[32];
    Client_FormatSize(longlongDone, charDone, sizeof(charDone));
    Client_FormatSize(longlongTotal, charTotal, sizeof(charTotal));
    // Speed and time left once a moment has passed; "--" before.
    char charSpeed[32] = "--";
    char charLeft[32] = "--:--";
    long long longlongMoved = longlongDone - longlongStart;
    if (longlongMilliseconds >= D_LONG_CLIENT_PROGRESS_SETTLE_MS && longlongMoved > 0) {
        long long longlongPerSecond = longlongMoved * 1000 / longlongMilliseconds;
        Client_FormatSize(longlongPerSecond, charSpeed, sizeof(charSpeed));
        long long longlongSeconds = longlongPerSecond > 0 ? (longlongTotal - longlongDone) / longlongPerSecond : 0;
        if (longlongSeconds < 100LL * 3600) {
            snprintf(charLeft, sizeof(charLeft), "%02lld:%02lld:%02lld", longlongSeconds / 3600,
                     longlongSeconds / 60 % 60, longlongSeconds % 60);
        }
    }
    // Every line is padded to the same width, so that a shorter one leaves nothing of a longer one.
    int intLength = snprintf(pcharLine, sizeLine, "\r[%s] %3ld%%  %10s / %-10s %10s/s  残り %-8s", charBar, longPercent,
                             charDone, charTotal, charSpeed, charLeft);
    return (intLength < 0 || static_cast<size_t>(intLength) >= sizeLine) ? -1 : 0;
}

int Client_PartName(const char *pcharOutput, char *pcharPart, size_t sizePart) {
    int intLength = snprintf(pcharPart, sizePart, "%s%s", pcharOutput, D_CHAR_CLIENT_PART_SUFFIX);
    if (intLength < 0 || static_cast<size_t>(intLength) >= sizePart) {
        if (sizePart > 0) pcharPart[0] = '\0';
        return -1;
    }
    return 0;
}
