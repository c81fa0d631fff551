// sorvane-client: a command-line client of the command endpoint POST /ftp.cgi. It lists a folder of
// the published tree ("ls") and downloads a file ("get"), resuming a partial download from its size.
//
// The command lines, the listing text and the ticket's answer are the protocol's (protocol/protocol.h).
// The pieces of the exchange (the request, the answer's header, the envelope) and the local decisions
// (resume offset, file name, progress line) are plain functions that need no network; the exchange with
// a server is at the end: one exchange whatever the protocol, with a reader of the payload for each.
//
// Every text here is CP932, as inside the server; the caller converts for the terminal.
#pragma once

#include <cstddef>

#include "crypt/crypt.h"
#include "platform/platform.h"
#include "protocol/protocol.h"

// Exit codes of the program, one for each kind of failure that the user has to tell apart.
constexpr long D_LONG_CLIENT_EXIT_OK = 0;
constexpr long D_LONG_CLIENT_EXIT_FAILURE = 1;         // anything not below (out of memory, sockets)
constexpr long D_LONG_CLIENT_EXIT_USAGE = 2;           // bad command line, or a command that cannot be sent
constexpr long D_LONG_CLIENT_EXIT_UNREACHABLE = 3;     // nothing accepts a connection at host and port
constexpr long D_LONG_CLIENT_EXIT_REFUSED = 4;         // the server closed the connection without an answer
constexpr long D_LONG_CLIENT_EXIT_WRONG_PASSWORD = 5;  // the answer does not decipher with our password
constexpr long D_LONG_CLIENT_EXIT_BAD_ANSWER = 6;      // an answer that is cut short, late or not ours
constexpr long D_LONG_CLIENT_EXIT_LOCAL_FILE = 7;      // the local file cannot be read or written

constexpr char D_CHAR_CLIENT_DEFAULT_HOST[] = "127.0.0.1";
constexpr long D_LONG_CLIENT_DEFAULT_PORT = 8080;
// The default of CRYPT_PASSWORD in a fresh config.ini.
constexpr char D_CHAR_CLIENT_DEFAULT_PASSWORD[] = "tarimuso";
constexpr char D_CHAR_CLIENT_PASSWORD_VARIABLE[] = "SORVANE_PASSWORD";

// The envelope's lengths are the protocol's signed 32-bit numbers (D_LONGLONG_PROTOCOL_LEGACY_MAX_OFFSET);
// a sealed answer may be longer; a Content-Length beyond this is not taken.
constexpr long long D_LONGLONG_CLIENT_CONTENT_MAX = 0x3FFFFFFFFFFFFFFFLL;
// Seconds of silence from the server after which the answer is given up.
constexpr long D_LONG_CLIENT_RECEIVE_WAIT_SECONDS = 300;

constexpr long D_LONG_CLIENT_COMMAND_HELP = 0;
constexpr long D_LONG_CLIENT_COMMAND_LIST = 1;
constexpr long D_LONG_CLIENT_COMMAND_GET = 2;

constexpr size_t D_SIZE_CLIENT_HOST = 256;
constexpr size_t D_SIZE_CLIENT_PASSWORD = 256;
constexpr size_t D_SIZE_CLIENT_PATH = 1024;
constexpr size_t D_SIZE_CLIENT_MESSAGE = 512;

// What the command line asks for. Password, path and output name are CP932.
struct Client_Options {
    long longCommand;
    char charHost[D_SIZE_CLIENT_HOST];
    long longPort;
    char charPassword[D_SIZE_CLIENT_PASSWORD];
    char charPath[D_SIZE_CLIENT_PATH];
    // Empty: the last component of the remote path, in the current folder.
    char charOutput[D_SIZE_CLIENT_PATH];
    // Sealed commands: --key as given (terminal text), whether --host, --port or --password were given,
    // and, once settled, whether the commands are sealed and with which access key.
    char charKeyText[D_SIZE_CLIENT_PASSWORD];
    long longHostGiven;
    long longPortGiven;
    long longPasswordGiven;
    long longSealed;
    unsigned char ucharAccessKey[32];
    // 1: a complete local file of the same name is replaced ("--force").
    long longForce;
};

// Reads the arguments (argv[0] is the program). pcharEnvironmentPassword is the value of
// SORVANE_PASSWORD, nullptr when it is not set; an empty value counts as not set, and --password wins
// over it. "pair URL" takes the address in place of a path. The key is settled afterwards
// (Client_SettleKey). On -1 pcharMessage holds what is wrong, for the user.
int Client_ParseArguments(int intArgc, char **ppcharArgv, const char *pcharEnvironmentPassword,
                          Client_Options *pstructOptions, char *pcharMessage, size_t sizeMessage);

// The address that fetches a ticket's file, from the answer of "ticket" ("TICKET SIZE MTIME" CR LF):
// "http://HOST:PORT/f/TICKET/NAME", NAME being the last component of the path (CP932 bytes),
// percent-encoded. 0, or -1 when the answer is not a ticket (Protocol_ParseTicketAnswer) or the address
// does not fit.
int Client_FormatTicketAddress(const char *pcharAnswer, const char *pcharHost, long longPort, const char *pcharPath,
                               char *pcharAddress, size_t sizeAddress);

// The length of the request that carries a command line of longCommandLength bytes to host and port;
// more than D_LONG_PROTOCOL_REQUEST_LIMIT means that the server would not take it.
long Client_RequestLength(const char *pcharHost, long longPort, long longCommandLength);

// The whole request: "POST /ftp.cgi HTTP/1.1", Host and Content-Length, the blank line and the command
// line in an envelope enciphered with the password. On 0 *ppcharRequest is a malloc'ed buffer of
// *plongRequestLength bytes (the caller frees it). -1 when it would exceed the server's limit, or the
// cipher refuses (an empty password).
int Client_BuildRequest(const char *pcharHost, long longPort, const char *pcharCommandLine, const char *pcharPassword,
                        char **ppcharRequest, long *plongRequestLength);

// The envelope's opening: the 16-byte session key and the two check bytes.
constexpr long D_LONG_CLIENT_ENVELOPE_HEADER = D_LONG_CRYPT_HEADER_LENGTH;

// What the header of an answer says.
struct Client_AnswerHeader {
    long longHeaderLength;            // bytes up to and including the blank line
    long longStatus;                  // the status code
    long long longlongContentLength;  // -1 when the header has none
};

// The length of the header (through its blank line) in the first longLength bytes, or -1 when the blank
// line has not come yet.
long Client_FindHeaderEnd(const char *pcharBytes, long longLength);
// Reads the status line and Content-Length (name in any case) of a header of longHeaderLength bytes.
// -1 when it does not begin with a "HTTP/1.x NNN" status line or carries a malformed length.
int Client_ParseAnswerHeader(const char *pcharBytes, long longHeaderLength, Client_AnswerHeader *pstructHeader);

// 0 when an answer's first 18 envelope bytes decipher with the password, -1 when they do not.
int Client_CheckEnvelopeHeader(const unsigned char *pucharEnvelopeHeader, const char *pcharPassword);
// Deciphers, in place, longLength payload bytes of the envelope that opens with pucharEnvelopeHeader.
// Every payload byte is shifted by the same key number, so a piece needs only the envelope's opening
// and can be deciphered as it arrives. 0, or -1 when the opening does not decipher.
int Client_DecipherPiece(const unsigned char *pucharEnvelopeHeader, unsigned char *pucharPiece, long longLength,
                         const char *pcharPassword);

// The listing as a table for the terminal: a heading line and one line per entry with the name, the
// type or size, the time and the physical path, each column padded to its widest cell (a CP932 byte is
// one column on a terminal, a double-byte character two) and each line ended by "\n". Control bytes
// in the server's texts are shown as '?'. On 0 *ppcharTable is a malloc'ed NUL-terminated text.
int Client_FormatListing(const Protocol_ListingEntry *pstructEntries, long longCount, char **ppcharTable);

// The index of the entry whose physical path is pcharPhysicalPath, or -1.
long Client_FindEntry(const Protocol_ListingEntry *pstructEntries, long longCount, const char *pcharPhysicalPath);

// The folder that holds a remote path: the path up to its last separator ('\' or '/', double-byte
// characters stepped over). -1 when there is none, or it would be empty or the root "/", which on the
// wire means the virtual root.
int Client_ParentPath(const char *pcharRemotePath, char *pcharParent, size_t sizeParent);

// The local name of a download when none is given: the remote path's last component. -1 when it has
// none that can be a file name ("", ".", "..").
int Client_DefaultOutputName(const char *pcharRemotePath, char *pcharName, size_t sizeName);

// The size of the local file at the CP932 path, 0 when there is none: the offset to resume from. -1 when
// it exists but cannot be opened or measured.
int Client_GetLocalFileSize(const char *pcharLocalPath, long long *plonglongSize);

// The progress line: "\r", a bar, the percentage, the bytes so far of the total, the speed and the time
// left (from the bytes moved since longlongStart in longlongMilliseconds; "--" in the first moment),
// padded to one width so that each line covers the one before. -1 when it does not fit sizeLine.
int Client_FormatProgress(long long longlongDone, long long longlongTotal, long long longlongStart,
                          long long longlongMilliseconds, char *pcharLine, size_t sizeLine);

// The name of the file that a download goes into until it is complete: the output's name and ".part".
// -1 when it does not fit sizePart.
int Client_PartName(const char *pcharOutput, char *pcharPart, size_t sizePart);

// One exchange with the server: the connection, what its answer announced, the bytes that came in with
// the header but are not handed out yet, and the reader of the payload that the command's protocol
// attached once the answer's opening was read.
struct Client_Exchange;
// A protocol's reader of an answer's payload. pfnReceive gives 1 to longSize payload bytes (the
// exchange asks for no more than are left), or -1 when the connection broke or fell silent, or the bytes
// do not open; pfnRelease frees the reader's state (pvoidReaderState).
struct Client_PayloadReader {
    long (*pfnReceive)(Client_Exchange *pstructExchange, unsigned char *pucharBuffer, long longSize);
    void (*pfnRelease)(Client_Exchange *pstructExchange);
};
struct Client_Exchange {
    Platform_Socket socketServer;
    const Client_PayloadReader *pstructReader;  // nullptr until the payload can be read
    void *pvoidReaderState;                     // the reader's own
    long longSealedStatus;                      // a sealed answer's status byte, -1 before it is known
    long longTampered;                          // 1 once a sealed chunk did not authenticate
    long long longlongPayloadLength;
    long long longlongPayloadReceived;
    long longStatus;
    unsigned long ulongSystemError;  // of a failed connect
    unsigned char ucharBuffer[4096];
    long longBufferStart;
    long longBufferEnd;
};

// A sealed exchange's outcome when the answer's status is not 0: what to tell the user is chosen by
// the status (Client_Exchange's longSealedStatus).
constexpr long D_LONG_CLIENT_EXIT_STATUS = D_LONG_CLIENT_EXIT_REFUSED;

// The exchange of a command, sealed or not as the options say: Client_StartExchange or its sealed form.
// Sealed: the server closing without an answer means a wrong key (WRONG_PASSWORD); an answer that does
// not authenticate (changed, cut, or the answer to another request) is BAD_ANSWER; a status other than 0
// gives D_LONG_CLIENT_EXIT_STATUS.
int Client_StartCommand(const Client_Options *pstructOptions, const char *pcharRequest, long longRequestLength,
                        Client_Exchange *pstructExchange, long *plongOutcome);

// Connects to host and port, sends the request, and receives the answer's header and the opening of
// its envelope, which must decipher with the password. On 0 the payload is ready to be received and
// *plongOutcome is D_LONG_CLIENT_EXIT_OK; on -1 *plongOutcome is the exit code of what went wrong
// (UNREACHABLE, REFUSED, BAD_ANSWER, WRONG_PASSWORD or FAILURE) and the connection is closed.
int Client_StartExchange(const char *pcharHost, long longPort, const char *pcharPassword, const char *pcharRequest,
                         long longRequestLength, Client_Exchange *pstructExchange, long *plongOutcome);
// Receives up to longSize bytes of the payload into the buffer, through the exchange's reader
// (deciphered, or opened and authenticated). The bytes given, 0 when the payload is complete, -1 when the
// connection broke or fell silent first, or a sealed chunk did not authenticate.
long Client_ReceivePayload(Client_Exchange *pstructExchange, unsigned char *pucharBuffer, long longSize);
// Closes the connection and releases the reader.
void Client_EndExchange(Client_Exchange *pstructExchange);

// ---- Sealed commands (POST /sealed.cgi, crypt/sealed.h) ----
// With an access key the client seals its commands; the answer's plaintext opens with a status byte.
// The key comes from --key, from SORVANE_KEY, or from the pairing that "sorvane-client pair URL" stored
// in the user's settings folder (used for the host and port that it names).

constexpr char D_CHAR_CLIENT_KEY_VARIABLE[] = "SORVANE_KEY";
constexpr char D_CHAR_CLIENT_PAIRING_FILE[] = "pairing.url";
constexpr long D_LONG_CLIENT_COMMAND_PAIR = 3;
constexpr long D_LONG_CLIENT_COMMAND_TICKET = 4;

// Reads a pairing address "http://HOST[:PORT]/...#k=KEY" into host, port (80 when none is given) and the
// key's 32 bytes. 0, or -1 when it is not such an address or the key is not one.
int Client_ParsePairingUrl(const char *pcharUrl, char *pcharHost, size_t sizeHost, long *plongPort,
                           unsigned char *pucharKey);

// Stores the pairing address in the user's settings folder (readable by the user only) after checking
// it. 0, or -1 (with the reason in pcharMessage).
int Client_StorePairing(const char *pcharUrl, char *pcharMessage, size_t sizeMessage);
// Reads the stored pairing: 0 with host, port and key, or -1 when there is none that can be read.
int Client_LoadPairing(char *pcharHost, size_t sizeHost, long *plongPort, unsigned char *pucharKey);

// Settles the key after the arguments are read: --password chooses the envelope; else a key from
// --key or SORVANE_KEY (pcharEnvironmentKey, nullptr when not set), else the stored pairing when no host
// and port were given or they are the pairing's, makes the command sealed. 0, or -1 when a given key is
// not a key (pcharMessage says so).
int Client_SettleKey(Client_Options *pstructOptions, const char *pcharEnvironmentKey, char *pcharMessage,
                     size_t sizeMessage);

// The whole sealed request for a command line: "POST /sealed.cgi HTTP/1.1", Host, Content-Length, the
// blank line and the sealed command with a fresh nonce. On 0 *ppcharRequest is malloc'ed (caller frees).
// -1 when it would exceed the server's limit or the cipher fails.
int Client_BuildSealedRequest(const char *pcharHost, long longPort, const unsigned char *pucharAccessKey,
                              const char *pcharCommandLine, char **ppcharRequest, long *plongRequestLength);
// The length of that request for a command line of longCommandLength bytes.
long Client_SealedRequestLength(const char *pcharHost, long longPort, long longCommandLength);

// Opens a sealed answer body that is all in memory (for tests and tools) as the answer to the request sent
// with pucharRequestNonce (the 12 bytes that open its body): the status byte and the rest of the plaintext
// into *ppucharPlain (malloc'ed, caller frees; may be nullptr when empty). 0, or -1 when the length is not
// an answer's or a chunk does not authenticate (the answer to another request does not).
int Client_OpenSealedBody(const unsigned char *pucharAccessKey, const unsigned char *pucharRequestNonce,
                          const unsigned char *pucharBody, long long longlongLength, unsigned char *pucharStatus,
                          unsigned char **ppucharPlain, long long *plonglongPlainLength);
