// sorvane-client: lists a folder of a running Sorvane, or downloads a file from it, resuming a partial
// download. Messages go to standard error, the listing to standard output; the exit code tells what
// went wrong (client.h).
#include <chrono>
#include <clocale>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "client/client.h"
#include "crypt/sealed.h"
#include "platform/platform.h"
#include "text/text.h"

namespace {

// The most that one receive hands over: enough for few calls at full speed, small enough that a piece is
// still in the processor's cache when it is written out.
constexpr long D_LONG_CLIENT_PIECE = 256 * 1024;
// The progress line is drawn again at most this often.
constexpr long D_LONG_CLIENT_PROGRESS_EVERY_MS = 250;

// A steady clock in milliseconds.
long long Client_Milliseconds(void) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

constexpr char D_CHAR_CLIENT_USAGE[] =
    "使い方: sorvane-client [--host H] [--port P] [--key K | --password W] ls PATH\n"
    "        sorvane-client [--host H] [--port P] [--key K | --password W] get PATH [-o FILE] [--force]\n"
    "        sorvane-client [--host H] [--port P] [--key K] ticket PATH\n"
    "        sorvane-client pair URL\n"
    "\n"
    "  ls PATH    PATH の一覧を表示します。\"/\" で共有フォルダの一覧、ほかはフォルダのパスを\n"
    "             一覧に表示されるとおりに指定します\n"
    "  get PATH   ファイル PATH を FILE にダウンロードします (既定: カレントフォルダに元の名前で)。\n"
    "             受信中は FILE.part に書き、そろったところで FILE にします。FILE.part が\n"
    "             あれば、そのサイズの位置から再開して残りを追記します\n"
    "  --force    FILE が既にあっても上書きします (ないときは既にある FILE を残して終わります)\n"
    "  ticket PATH  ファイル PATH をブラウザやプレーヤーで直接取得できるアドレスを表示します\n"
    "             (アクセスキーでの接続のみ。12 時間か、サーバの再起動、キーの作り直し、\n"
    "             ファイルの変更まで、このアドレスを表示した端末から使えます)\n"
    "  pair URL   PC に表示されたペアリング用のアドレス (http://.../web/#k=...) を保存します。\n"
    "             以後、そのサーバへのコマンドはアクセスキーで暗号化されます\n"
    "\n"
    "  --host H       サーバのアドレス (既定 127.0.0.1)\n"
    "  --port P       サーバのポート番号 (既定 8080)\n"
    "  --key K        アクセスキー (43 文字)。省略すると SORVANE_KEY を、それもなければ pair で\n"
    "                 保存したキーを (そのサーバに対して) 使います\n"
    "  --password W   旧方式で接続します。W はサーバの設定のパスワード。キーがなく --password も\n"
    "                 なければ SORVANE_PASSWORD を、それもなければ設定の既定値を使います\n"
    "\n"
    "終了コード: 0 成功、2 使い方の誤り、3 サーバに接続できない、4 コマンドが拒否された、\n"
    "            5 パスワードかアクセスキーが違う、6 応答が壊れている、7 ローカルファイルのエラー、\n"
    "            1 その他の失敗\n";

// Writes one message line, prefixed with the program's name, to standard error in the terminal's
// encoding. The arguments are CP932. The buffer holds the text with two paths in it; a line that does
// not fit is cut at a whole character, so that it still converts for the terminal.
void Client_PrintMessage(const char *pcharFormat, ...) __attribute__((format(printf, 1, 2)));
void Client_PrintMessage(const char *pcharFormat, ...) {
    char charText[D_SIZE_CLIENT_MESSAGE + 2 * D_SIZE_CLIENT_PATH];
    int intPrefix = snprintf(charText, sizeof(charText), "%s", "sorvane-client: ");
    va_list valistArguments;
    va_start(valistArguments, pcharFormat);
    vsnprintf(charText + intPrefix, sizeof(charText) - static_cast<size_t>(intPrefix) - 1, pcharFormat,
              valistArguments);
    va_end(valistArguments);
    size_t sizeLength = Text_WholeCharacters(charText, strlen(charText));
    charText[sizeLength] = '\n';
    charText[sizeLength + 1] = '\0';
    Platform_WriteText(stderr, charText);
    fflush(stderr);
}

// A refused command: the server closes the connection without a word, whatever the reason.
void Client_ReportRefusal(const Client_Options &structOptions) {
    Client_PrintMessage(
        "コマンドが拒否されました (サーバが応答せずに接続を閉じました): %s が公開されていないか"
        "存在しないか、パスワードが違います (サーバはどれに当たるかを知らせません)",
        structOptions.charPath);
}

// Tells the user why an exchange failed, for every outcome but a refusal, which the caller explains.
void Client_ReportFailure(const Client_Options &structOptions, const Client_Exchange &structExchange,
                          long longOutcome) {
    if (longOutcome == D_LONG_CLIENT_EXIT_UNREACHABLE) {
        char charSystem[256];
        Platform_GetErrorText(structExchange.ulongSystemError, charSystem, sizeof(charSystem));
        // The system's text may end with a line break; it is cut at the first one.
        for (char *pcharByte = charSystem; *pcharByte != '\0'; ++pcharByte) {
            if (*pcharByte == '\r' || *pcharByte == '\n') {
                *pcharByte = '\0';
                break;
            }
        }
        Client_PrintMessage("サーバに接続できません (%s ポート %ld): %s", structOptions.charHost,
                            structOptions.longPort, charSystem);
    } else if (longOutcome == D_LONG_CLIENT_EXIT_WRONG_PASSWORD && structOptions.longSealed != 0) {
        Client_PrintMessage("%s", "サーバが応答せずに接続を閉じました: アクセスキーが違います (もう一度ペアリングしてください)");
    } else if (longOutcome == D_LONG_CLIENT_EXIT_WRONG_PASSWORD) {
        Client_PrintMessage("%s", "サーバの応答をこのパスワードで復号できません: パスワードが違います");
    } else if (longOutcome == D_LONG_CLIENT_EXIT_BAD_ANSWER && structExchange.longTampered != 0) {
        Client_PrintMessage("%s", "応答が改ざんされているか壊れています (認証できません)");
    } else if (longOutcome == D_LONG_CLIENT_EXIT_BAD_ANSWER) {
        if (structExchange.longStatus != 0 && structExchange.longStatus != 200) {
            Client_PrintMessage("サーバがコマンドの応答ではなくステータス %ld を返しました",
                                structExchange.longStatus);
        } else {
            Client_PrintMessage("%s", "応答が途中で切れたか、時間内に届かなかったか、コマンドの応答ではありません");
        }
    } else {
        Client_PrintMessage("%s", "コマンドが失敗しました");
    }
}

// Tells the user what a sealed answer's status means; the exit code.
long Client_ReportStatus(const char *pcharPath, long longStatus) {
    switch (longStatus) {
    case D_UCHAR_PROTOCOL_STATUS_NOT_FOUND:
        Client_PrintMessage("%s は公開されていないか、存在しません", pcharPath);
        return D_LONG_CLIENT_EXIT_REFUSED;
    case D_UCHAR_PROTOCOL_STATUS_MALFORMED:
        Client_PrintMessage("サーバがコマンドを読めません (%s)", pcharPath);
        return D_LONG_CLIENT_EXIT_USAGE;
    case D_UCHAR_PROTOCOL_STATUS_NOT_FILE:
        Client_PrintMessage("%s はファイルではありません", pcharPath);
        return D_LONG_CLIENT_EXIT_REFUSED;
    case D_UCHAR_PROTOCOL_STATUS_READ_ERROR:
        Client_PrintMessage("サーバが %s を読めません", pcharPath);
        return D_LONG_CLIENT_EXIT_REFUSED;
    case D_UCHAR_PROTOCOL_STATUS_TICKETS_OFF:
        Client_PrintMessage("%s", "サーバはファイルの中身を暗号化して送る設定のため、チケットを渡しません (get を使ってください)");
        return D_LONG_CLIENT_EXIT_REFUSED;
    default:
        Client_PrintMessage("サーバが不明な状態 %ld を返しました", longStatus);
        return D_LONG_CLIENT_EXIT_BAD_ANSWER;
    }
}

// Builds the request for a command line, or says why it cannot be sent. 0, or -1 with the exit code.
int Client_PrepareRequest(const Client_Options &structOptions, const char *pcharCommandLine, char **ppcharRequest,
                          long *plongRequestLength, long *plongExitCode) {
    long longCommandLength = static_cast<long>(strlen(pcharCommandLine));
    long longLength = structOptions.longSealed != 0
                          ? Client_SealedRequestLength(structOptions.charHost, structOptions.longPort, longCommandLength)
                          : Client_RequestLength(structOptions.charHost, structOptions.longPort, longCommandLength);
    if (longLength > D_LONG_PROTOCOL_REQUEST_LIMIT) {
        Client_PrintMessage(
            "コマンドがサーバの要求の上限 %ld バイトに収まりません (%ld バイトになります): "
            "パスが長すぎます",
            D_LONG_PROTOCOL_REQUEST_LIMIT, longLength);
        *plongExitCode = D_LONG_CLIENT_EXIT_USAGE;
        return -1;
    }
    int intBuilt = structOptions.longSealed != 0
                       ? Client_BuildSealedRequest(structOptions.charHost, structOptions.longPort,
                                                   structOptions.ucharAccessKey, pcharCommandLine, ppcharRequest,
                                                   plongRequestLength)
                       : Client_BuildRequest(structOptions.charHost, structOptions.longPort, pcharCommandLine,
                                             structOptions.charPassword, ppcharRequest, plongRequestLength);
    if (intBuilt != 0) {
        Client_PrintMessage("%s", "要求を作成できません");
        *plongExitCode = D_LONG_CLIENT_EXIT_FAILURE;
        return -1;
    }
    return 0;
}

// Runs a command whose answer is a short text (a listing, a ticket) into a new buffer of *plongLength
// bytes and a NUL (release with free). 0, or -1 with the outcome (a refusal is not reported, so that the
// caller can say what it means in its case).
int Client_FetchText(const Client_Options &structOptions, const char *pcharCommandLine, const char *pcharPath,
                     unsigned char **ppucharText, long *plongLength, long *plongOutcome) {
    char *pcharRequest = nullptr;
    long longRequestLength = 0;
    if (Client_PrepareRequest(structOptions, pcharCommandLine, &pcharRequest, &longRequestLength, plongOutcome) != 0) {
        return -1;
    }
    Client_Exchange structExchange;
    int intStarted = Client_StartCommand(&structOptions, pcharRequest, longRequestLength, &structExchange, plongOutcome);
    free(pcharRequest);
    if (intStarted != 0) {
        if (structExchange.longSealedStatus > 0) {
            *plongOutcome = Client_ReportStatus(pcharPath, structExchange.longSealedStatus);
        } else if (*plongOutcome != D_LONG_CLIENT_EXIT_REFUSED) {
            Client_ReportFailure(structOptions, structExchange, *plongOutcome);
        }
        return -1;
    }
    long longLength = static_cast<long>(structExchange.longlongPayloadLength);
    unsigned char *pucharText = static_cast<unsigned char *>(malloc(static_cast<size_t>(longLength) + 1));
    if (pucharText == nullptr) {
        Client_EndExchange(&structExchange);
        Client_PrintMessage("%s", "応答を受け取るためのメモリが足りません");
        *plongOutcome = D_LONG_CLIENT_EXIT_FAILURE;
        return -1;
    }
    long longReceived = 0;
    while (longReceived < longLength) {
        long longPiece = Client_ReceivePayload(&structExchange, pucharText + longReceived, longLength - longReceived);
        if (longPiece <= 0) break;
        longReceived += longPiece;
    }
    Client_EndExchange(&structExchange);
    if (longReceived != longLength) {
        free(pucharText);
        Client_PrintMessage("応答が途中で切れました (%ld / %ld バイト)", longReceived, longLength);
        *plongOutcome = D_LONG_CLIENT_EXIT_BAD_ANSWER;
        return -1;
    }
    pucharText[longLength] = '\0';
    *ppucharText = pucharText;
    *plongLength = longLength;
    *plongOutcome = D_LONG_CLIENT_EXIT_OK;
    return 0;
}

// Lists a remote folder into a new array of entries. 0, or -1 with the outcome (a refusal is not
// reported, so that the caller can say what it means in its case).
int Client_FetchListing(const Client_Options &structOptions, const char *pcharPath,
                        Protocol_ListingEntry **ppstructEntries, long *plongCount, long *plongOutcome) {
    char charLine[D_SIZE_CLIENT_PATH + 16];
    if (Protocol_FormatListCommand(pcharPath, charLine, sizeof(charLine)) != 0) {
        Client_PrintMessage("パス %s は送信できません: 空であるか、タブや改行を含むか、前後に空白があります",
                            pcharPath);
        *plongOutcome = D_LONG_CLIENT_EXIT_USAGE;
        return -1;
    }
    unsigned char *pucharText = nullptr;
    long longLength = 0;
    if (Client_FetchText(structOptions, charLine, pcharPath, &pucharText, &longLength, plongOutcome) != 0) return -1;
    int intParsed = Protocol_ParseListing(pucharText, longLength, ppstructEntries, plongCount);
    free(pucharText);
    if (intParsed != 0) {
        Client_PrintMessage("%s", "応答が一覧の形式ではありません");
        *plongOutcome = D_LONG_CLIENT_EXIT_BAD_ANSWER;
        return -1;
    }
    return 0;
}

// Asks for a download ticket of a file and prints the address that fetches it by a plain GET (with a
// browser, curl or a player): "http://HOST:PORT/f/TICKET/NAME", NAME being the file's name as the server
// writes it, percent-encoded.
long Client_CommandTicket(const Client_Options &structOptions) {
    if (structOptions.longSealed == 0) {
        Client_PrintMessage("%s", "ticket はアクセスキーでの接続 (pair か --key) でしか使えません");
        return D_LONG_CLIENT_EXIT_USAGE;
    }
    char charLine[D_SIZE_CLIENT_PATH + 16];
    if (Protocol_FormatTicketCommand(structOptions.charPath, charLine, sizeof(charLine)) != 0) {
        Client_PrintMessage("パス %s は送信できません: 空であるか、タブや改行を含むか、前後に空白があります",
                            structOptions.charPath);
        return D_LONG_CLIENT_EXIT_USAGE;
    }
    unsigned char *pucharText = nullptr;
    long longLength = 0;
    long longOutcome = D_LONG_CLIENT_EXIT_OK;
    if (Client_FetchText(structOptions, charLine, structOptions.charPath, &pucharText, &longLength, &longOutcome) != 0) {
        return longOutcome;
    }
    char charAddress[D_SIZE_CLIENT_HOST + 4 * D_SIZE_CLIENT_PATH];
    int intFormatted = Client_FormatTicketAddress(reinterpret_cast<const char *>(pucharText), structOptions.charHost,
                                                  structOptions.longPort, structOptions.charPath, charAddress,
                                                  sizeof(charAddress));
    free(pucharText);
    if (intFormatted != 0) {
        Client_PrintMessage("%s", "応答がチケットの形式ではありません");
        return D_LONG_CLIENT_EXIT_BAD_ANSWER;
    }
    printf("%s\n", charAddress);
    fflush(stdout);
    return D_LONG_CLIENT_EXIT_OK;
}

long Client_CommandList(const Client_Options &structOptions) {
    Protocol_ListingEntry *pstructEntries = nullptr;
    long longCount = 0;
    long longOutcome = D_LONG_CLIENT_EXIT_OK;
    if (Client_FetchListing(structOptions, structOptions.charPath, &pstructEntries, &longCount, &longOutcome) != 0) {
        if (longOutcome == D_LONG_CLIENT_EXIT_REFUSED) Client_ReportRefusal(structOptions);
        return longOutcome;
    }
    if (longCount == 0) {
        free(pstructEntries);
        Client_PrintMessage("%s", "サーバに公開フォルダがありません");
        return D_LONG_CLIENT_EXIT_OK;
    }
    char *pcharTable = nullptr;
    int intFormatted = Client_FormatListing(pstructEntries, longCount, &pcharTable);
    free(pstructEntries);
    if (intFormatted != 0) {
        Client_PrintMessage("%s", "一覧表を作るためのメモリが足りません");
        return D_LONG_CLIENT_EXIT_FAILURE;
    }
    Platform_WriteText(stdout, pcharTable);
    fflush(stdout);
    free(pcharTable);
    return D_LONG_CLIENT_EXIT_OK;
}

// Gives the complete piece its final name, in place of a file of that name (there is one only with
// --force). 0 or -1.
int Client_FinishPart(const char *pcharPart, const char *pcharOutput) {
    return Platform_ReplaceFile(pcharPart, pcharOutput);
}

// A "get" that the server refused, looked at again through a listing of the file's folder: the local
// file may already be whole, or not be a piece of the remote one at all. pcharPart is nullptr when the
// output is a device or a pipe, which gets no piece.
long Client_ExplainRefusedGet(const Client_Options &structOptions, const char *pcharOutput, const char *pcharPart,
                              long long longlongOffset) {
    char charParent[D_SIZE_CLIENT_PATH];
    Protocol_ListingEntry *pstructEntries = nullptr;
    long longCount = 0;
    long longOutcome = D_LONG_CLIENT_EXIT_OK;
    long longIndex = -1;
    if (Client_ParentPath(structOptions.charPath, charParent, sizeof(charParent)) == 0 &&
        Client_FetchListing(structOptions, charParent, &pstructEntries, &longCount, &longOutcome) == 0) {
        longIndex = Client_FindEntry(pstructEntries, longCount, structOptions.charPath);
    }
    Protocol_ListingEntry structEntry;
    memset(&structEntry, 0, sizeof(structEntry));
    if (longIndex >= 0) structEntry = pstructEntries[longIndex];
    free(pstructEntries);
    if (longOutcome != D_LONG_CLIENT_EXIT_OK && longOutcome != D_LONG_CLIENT_EXIT_REFUSED) return longOutcome;
    if (longIndex < 0) {
        Client_ReportRefusal(structOptions);
        return D_LONG_CLIENT_EXIT_REFUSED;
    }
    if (structEntry.charFileType[0] != '\0') {
        Client_PrintMessage("%s はフォルダです: ls で一覧を表示してください", structOptions.charPath);
        return D_LONG_CLIENT_EXIT_REFUSED;
    }
    long long longlongRemoteSize = strtoll(structEntry.charFileSize, nullptr, 10);
    if (longlongRemoteSize == longlongOffset) {
        // Nothing is left to send: the piece is whole. An empty remote file still gives an empty local one.
        FILE *pfileOutput =
            pcharPart != nullptr ? Platform_OpenFile(pcharPart, "ab") : Platform_OpenFile(pcharOutput, "wb");
        if (pfileOutput == nullptr || fclose(pfileOutput) != 0 ||
            (pcharPart != nullptr && Client_FinishPart(pcharPart, pcharOutput) != 0)) {
            Client_PrintMessage("%s に書き込めません", pcharOutput);
            return D_LONG_CLIENT_EXIT_LOCAL_FILE;
        }
        if (longlongRemoteSize == 0) {
            Client_PrintMessage("%s: 0 バイト (空のファイルです)", pcharOutput);
        } else {
            Client_PrintMessage("%s はダウンロード済みです (%lld バイト)", pcharOutput, longlongRemoteSize);
        }
        return D_LONG_CLIENT_EXIT_OK;
    }
    if (longlongRemoteSize - longlongOffset > D_LONGLONG_PROTOCOL_LEGACY_MAX_OFFSET - D_LONG_CLIENT_ENVELOPE_HEADER) {
        Client_PrintMessage("%s は %lld バイトあります: %lld バイトの位置からの残りは 1 回の応答に収まりません "
                            "(プロトコルの上限は 2 GiB です)",
                            structOptions.charPath, longlongRemoteSize, longlongOffset);
        return D_LONG_CLIENT_EXIT_REFUSED;
    }
    if (longlongRemoteSize < longlongOffset) {
        Client_PrintMessage(
            "%s (%lld バイト) は %s (%lld バイト) より大きいため、その一部ではありません: 削除するか、"
            "-o で別のファイルを指定してください",
            pcharPart, longlongOffset, structOptions.charPath, longlongRemoteSize);
        return D_LONG_CLIENT_EXIT_LOCAL_FILE;
    }
    Client_PrintMessage("サーバは %s を一覧に載せていますが、送らずに接続を閉じました: サーバがファイルを読めません",
                        structOptions.charPath);
    return D_LONG_CLIENT_EXIT_REFUSED;
}

// Where a download goes and from which offset it asks: the output, its piece (NAME.part), whether the
// output is a device or a pipe (which takes the bytes as they come: no piece, no resume, nothing renamed
// over it), the offset, and once it runs the bytes written and the total.
struct Client_Download {
    char charOutput[D_SIZE_CLIENT_PATH];
    char charPart[D_SIZE_CLIENT_PATH];
    bool boolStream;
    const char *pcharTarget;  // charOutput for a stream, else charPart
    long long longlongOffset;
    long long longlongWritten;
    long long longlongTotal;
};

// Settles the download's output, its piece and the offset to resume from. D_LONG_CLIENT_EXIT_OK, or the
// exit code of what stands in the way (said to the user).
long Client_PlanDownload(const Client_Options &structOptions, Client_Download *pstructDownload) {
    memset(pstructDownload, 0, sizeof(*pstructDownload));
    char *pcharOutput = pstructDownload->charOutput;
    if (structOptions.charOutput[0] != '\0') {
        snprintf(pcharOutput, D_SIZE_CLIENT_PATH, "%s", structOptions.charOutput);
    } else if (Client_DefaultOutputName(structOptions.charPath, pcharOutput, D_SIZE_CLIENT_PATH) != 0) {
        Client_PrintMessage("%s から保存先のファイル名を決められません: -o で指定してください", structOptions.charPath);
        return D_LONG_CLIENT_EXIT_USAGE;
    }
    // The download goes into NAME.part; a complete NAME is not touched without --force.
    if (Client_PartName(pcharOutput, pstructDownload->charPart, sizeof(pstructDownload->charPart)) != 0) {
        Client_PrintMessage("%s: ファイル名が長すぎます", pcharOutput);
        return D_LONG_CLIENT_EXIT_USAGE;
    }
    pstructDownload->boolStream = Platform_IsStreamTarget(pcharOutput) == 1;
    pstructDownload->pcharTarget = pstructDownload->boolStream ? pcharOutput : pstructDownload->charPart;
    if (!pstructDownload->boolStream && structOptions.longForce == 0 && Platform_FindFile(pcharOutput) == 0) {
        Client_PrintMessage("%s は既にあります: 上書きするには --force を指定してください", pcharOutput);
        return D_LONG_CLIENT_EXIT_LOCAL_FILE;
    }
    if (!pstructDownload->boolStream &&
        Client_GetLocalFileSize(pstructDownload->charPart, &pstructDownload->longlongOffset) != 0) {
        Client_PrintMessage("%s を読めないため、そのサイズの位置から再開できません", pstructDownload->charPart);
        return D_LONG_CLIENT_EXIT_LOCAL_FILE;
    }
    if (structOptions.longSealed == 0 && pstructDownload->longlongOffset > D_LONGLONG_PROTOCOL_LEGACY_MAX_OFFSET) {
        Client_PrintMessage("%s は %lld バイトあります: ダウンロードを再開できるのは 2 GiB 未満のファイルだけです",
                            pstructDownload->charPart, pstructDownload->longlongOffset);
        return D_LONG_CLIENT_EXIT_LOCAL_FILE;
    }
    return D_LONG_CLIENT_EXIT_OK;
}

// Sends the "get" and takes its answer's opening. 0 with the exchange ready for the payload, or -1 with
// the exit code of how the command ends (said to the user; a refusal is looked at again, and may find
// that the piece is whole: an exit code of OK).
int Client_RequestDownload(const Client_Options &structOptions, const Client_Download &structDownload,
                           Client_Exchange *pstructExchange, long *plongExitCode) {
    char charLine[D_SIZE_CLIENT_PATH + 32];
    long long longlongMaxOffset =
        structOptions.longSealed != 0 ? D_LONGLONG_PROTOCOL_SEALED_MAX_OFFSET : D_LONGLONG_PROTOCOL_LEGACY_MAX_OFFSET;
    if (Protocol_FormatGetCommand(structOptions.charPath, structDownload.longlongOffset, longlongMaxOffset, charLine,
                                  sizeof(charLine)) != 0) {
        Client_PrintMessage("パス %s は送信できません: 空であるか、タブや改行を含むか、前後に空白があります",
                            structOptions.charPath);
        *plongExitCode = D_LONG_CLIENT_EXIT_USAGE;
        return -1;
    }
    long longOutcome = D_LONG_CLIENT_EXIT_OK;
    char *pcharRequest = nullptr;
    long longRequestLength = 0;
    if (Client_PrepareRequest(structOptions, charLine, &pcharRequest, &longRequestLength, plongExitCode) != 0) {
        return -1;
    }
    int intStarted = Client_StartCommand(&structOptions, pcharRequest, longRequestLength, pstructExchange, &longOutcome);
    free(pcharRequest);
    if (intStarted == 0) return 0;
    // An offset past the end: the listing tells whether the local file is longer than the remote one.
    if (pstructExchange->longSealedStatus > 0 && pstructExchange->longSealedStatus != D_UCHAR_PROTOCOL_STATUS_MALFORMED) {
        *plongExitCode = Client_ReportStatus(structOptions.charPath, pstructExchange->longSealedStatus);
    } else if (longOutcome == D_LONG_CLIENT_EXIT_REFUSED) {
        *plongExitCode = Client_ExplainRefusedGet(structOptions, structDownload.charOutput,
                                                  structDownload.boolStream ? nullptr : structDownload.charPart,
                                                  structDownload.longlongOffset);
    } else {
        Client_ReportFailure(structOptions, *pstructExchange, longOutcome);
        *plongExitCode = longOutcome;
    }
    return -1;
}

// Opens the target once the answer has come and deciphers: for appending to a piece that must still
// have the offset's size. The file, or nullptr (said to the user; the exchange is then ended).
FILE *Client_OpenDownloadTarget(const Client_Download &structDownload, Client_Exchange *pstructExchange) {
    FILE *pfileOutput = Platform_OpenFile(structDownload.pcharTarget, structDownload.boolStream ? "wb" : "ab");
    Platform_FileStatus structLocal;
    structLocal.longlongSize = structDownload.longlongOffset;
    if (pfileOutput != nullptr && !structDownload.boolStream &&
        Platform_GetFileStatus(structDownload.charPart, &structLocal) != 0) {
        structLocal.longlongSize = -1;
    }
    if (pfileOutput != nullptr && structLocal.longlongSize == structDownload.longlongOffset) return pfileOutput;
    if (pfileOutput != nullptr) fclose(pfileOutput);
    Client_EndExchange(pstructExchange);
    if (pfileOutput == nullptr) {
        Client_PrintMessage("%s を書き込み用に開けません", structDownload.pcharTarget);
    } else {
        Client_PrintMessage("サーバの応答中に %s が変更されました: 何も書き込んでいません", structDownload.charPart);
    }
    return nullptr;
}

// Receives the payload into the file, with a progress line on a terminal. The exit code: OK, BAD_ANSWER
// (the answer broke off or did not authenticate), LOCAL_FILE or FAILURE (no memory).
long Client_ReceiveDownload(Client_Exchange *pstructExchange, FILE *pfileOutput, Client_Download *pstructDownload) {
    pstructDownload->longlongTotal = pstructDownload->longlongOffset + pstructExchange->longlongPayloadLength;
    pstructDownload->longlongWritten = pstructDownload->longlongOffset;
    bool boolProgress = Platform_StreamIsTerminal(stderr) == 1;
    long long longlongStarted = Client_Milliseconds();
    long long longlongShownAt = -1;
    unsigned char *pucharPiece = static_cast<unsigned char *>(Platform_AllocateAligned(D_LONG_CLIENT_PIECE));
    long longExitCode = pucharPiece != nullptr ? D_LONG_CLIENT_EXIT_OK : D_LONG_CLIENT_EXIT_FAILURE;
    while (pucharPiece != nullptr) {
        long longPiece = Client_ReceivePayload(pstructExchange, pucharPiece, D_LONG_CLIENT_PIECE);
        if (longPiece == 0) break;
        if (longPiece < 0) {
            longExitCode = D_LONG_CLIENT_EXIT_BAD_ANSWER;
            break;
        }
        if (fwrite(pucharPiece, 1, static_cast<size_t>(longPiece), pfileOutput) != static_cast<size_t>(longPiece)) {
            longExitCode = D_LONG_CLIENT_EXIT_LOCAL_FILE;
            break;
        }
        pstructDownload->longlongWritten += longPiece;
        long long longlongNow = Client_Milliseconds();
        if (boolProgress && (longlongShownAt < 0 || longlongNow - longlongShownAt >= D_LONG_CLIENT_PROGRESS_EVERY_MS ||
                             pstructDownload->longlongWritten == pstructDownload->longlongTotal)) {
            char charProgress[256];
            if (Client_FormatProgress(pstructDownload->longlongWritten, pstructDownload->longlongTotal,
                                      pstructDownload->longlongOffset, longlongNow - longlongStarted, charProgress,
                                      sizeof(charProgress)) == 0) {
                Platform_WriteText(stderr, charProgress);
                fflush(stderr);
            }
            longlongShownAt = longlongNow;
        }
    }
    Platform_FreeAligned(pucharPiece);
    if (boolProgress && longlongShownAt >= 0) fputs("\n", stderr);
    return longExitCode;
}

// Tells the user how the download ended.
void Client_ReportDownload(const Client_Download &structDownload, long longExitCode, long longTampered) {
    long long longlongWritten = structDownload.longlongWritten;
    long long longlongTotal = structDownload.longlongTotal;
    if (longExitCode == D_LONG_CLIENT_EXIT_BAD_ANSWER && longTampered != 0) {
        Client_PrintMessage("応答が改ざんされているか壊れています (認証できません)。%lld / %lld バイトまでは %s に"
                            "書き込み済みです",
                            longlongWritten, longlongTotal, structDownload.pcharTarget);
    } else if (longExitCode == D_LONG_CLIENT_EXIT_BAD_ANSWER && structDownload.boolStream) {
        Client_PrintMessage("%lld / %lld バイトで接続が切れました", longlongWritten, longlongTotal);
    } else if (longExitCode == D_LONG_CLIENT_EXIT_BAD_ANSWER) {
        Client_PrintMessage(
            "%lld / %lld バイトで接続が切れました。受け取った分は %s に残っています: 同じコマンドを"
            "もう一度実行すると再開します",
            longlongWritten, longlongTotal, structDownload.charPart);
    } else if (longExitCode == D_LONG_CLIENT_EXIT_LOCAL_FILE) {
        Client_PrintMessage("%s に書き込めません (%lld / %lld バイトを書き込み済み)", structDownload.charOutput,
                            longlongWritten, longlongTotal);
    } else if (longExitCode == D_LONG_CLIENT_EXIT_FAILURE) {
        Client_PrintMessage("%s", "メモリが足りません");
    } else if (structDownload.longlongOffset > 0) {
        Client_PrintMessage("%s: %lld バイト (%lld バイトの位置から再開)", structDownload.charOutput, longlongTotal,
                            structDownload.longlongOffset);
    } else {
        Client_PrintMessage("%s: %lld バイト", structDownload.charOutput, longlongTotal);
    }
}

long Client_CommandGet(const Client_Options &structOptions) {
    Client_Download structDownload;
    long longExitCode = Client_PlanDownload(structOptions, &structDownload);
    if (longExitCode != D_LONG_CLIENT_EXIT_OK) return longExitCode;
    Client_Exchange structExchange;
    if (Client_RequestDownload(structOptions, structDownload, &structExchange, &longExitCode) != 0) return longExitCode;
    FILE *pfileOutput = Client_OpenDownloadTarget(structDownload, &structExchange);
    if (pfileOutput == nullptr) return D_LONG_CLIENT_EXIT_LOCAL_FILE;
    longExitCode = Client_ReceiveDownload(&structExchange, pfileOutput, &structDownload);
    long longTampered = structExchange.longTampered;
    Client_EndExchange(&structExchange);
    if (fclose(pfileOutput) != 0 && longExitCode == D_LONG_CLIENT_EXIT_OK) longExitCode = D_LONG_CLIENT_EXIT_LOCAL_FILE;
    if (longExitCode == D_LONG_CLIENT_EXIT_OK && !structDownload.boolStream &&
        Client_FinishPart(structDownload.charPart, structDownload.charOutput) != 0) {
        Client_PrintMessage("%s を %s にできません", structDownload.charPart, structDownload.charOutput);
        return D_LONG_CLIENT_EXIT_LOCAL_FILE;
    }
    Client_ReportDownload(structDownload, longExitCode, longTampered);
    return longExitCode;
}

// Stores the pairing address given in place of a path.
long Client_CommandPair(const Client_Options &structOptions) {
    char charHost[D_SIZE_CLIENT_HOST];
    long longPort = 0;
    unsigned char ucharKey[32];
    bool boolAddress = Client_ParsePairingUrl(structOptions.charPath, charHost, sizeof(charHost), &longPort, ucharKey) == 0;
    memset(ucharKey, 0, sizeof(ucharKey));
    char charMessage[D_SIZE_CLIENT_MESSAGE + D_SIZE_CLIENT_PATH];
    if (Client_StorePairing(structOptions.charPath, charMessage, sizeof(charMessage)) != 0) {
        Client_PrintMessage("%s", charMessage);
        return boolAddress ? D_LONG_CLIENT_EXIT_LOCAL_FILE : D_LONG_CLIENT_EXIT_USAGE;
    }
    Client_PrintMessage("%s", charMessage);
    return D_LONG_CLIENT_EXIT_OK;
}

}  // namespace

int main(int argc, char **argv) {
    // The terminal's encoding, for converting between it and CP932.
    setlocale(LC_CTYPE, "");
    Client_Options structOptions;
    char charMessage[D_SIZE_CLIENT_MESSAGE];
    charMessage[0] = '\0';
    if (Client_ParseArguments(argc, argv, getenv(D_CHAR_CLIENT_PASSWORD_VARIABLE), &structOptions, charMessage,
                              sizeof(charMessage)) != 0) {
        Client_PrintMessage("%s", charMessage);
        Platform_WriteText(stderr, D_CHAR_CLIENT_USAGE);
        return static_cast<int>(D_LONG_CLIENT_EXIT_USAGE);
    }
    if (structOptions.longCommand == D_LONG_CLIENT_COMMAND_HELP) {
        Platform_WriteText(stdout, D_CHAR_CLIENT_USAGE);
        return static_cast<int>(D_LONG_CLIENT_EXIT_OK);
    }
    if (structOptions.longCommand == D_LONG_CLIENT_COMMAND_PAIR) return static_cast<int>(Client_CommandPair(structOptions));
    if (Client_SettleKey(&structOptions, getenv(D_CHAR_CLIENT_KEY_VARIABLE), charMessage, sizeof(charMessage)) != 0) {
        Client_PrintMessage("%s", charMessage);
        return static_cast<int>(D_LONG_CLIENT_EXIT_USAGE);
    }
    if (Crypt_InitializeLibrary() != 0) {
        Client_PrintMessage("%s", "暗号ライブラリを初期化できません");
        return static_cast<int>(D_LONG_CLIENT_EXIT_FAILURE);
    }
    long longSocketResult = 0;
    if (Platform_SocketStartup(&longSocketResult) != 0) {
        Client_PrintMessage("ソケットを初期化できません (%ld)", longSocketResult);
        return static_cast<int>(D_LONG_CLIENT_EXIT_FAILURE);
    }
    long longExitCode = structOptions.longCommand == D_LONG_CLIENT_COMMAND_LIST     ? Client_CommandList(structOptions)
                        : structOptions.longCommand == D_LONG_CLIENT_COMMAND_TICKET ? Client_CommandTicket(structOptions)
                                                                                    : Client_CommandGet(structOptions);
    Platform_SocketCleanup();
    return static_cast<int>(longExitCode);
}
