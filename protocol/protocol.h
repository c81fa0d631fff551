// The command protocol that the server, sorvane-client and the page speak, as plain bytes: the request's
// limit, the command lines and their grammar, the listing text, the answer of "ticket" and the status
// byte of a sealed answer. Nothing here touches a file, a socket or the trace: the server and the client
// take their facts from here, and tests/fixtures/command_lines.json holds the page's node tests to the
// same bytes.
//
// Command lines (the first line of a command's plaintext, without its CR LF):
//   "ls" [white space] path                       listing of the published tree's root ("/") or a folder
//   "get" [white space] path white space offset   a file from a byte offset to its end
//   "ticket" [white space] path                   a download ticket for a file (sealed commands only)
// The command word is matched byte for byte at the start of the line. The path is read in two ways: the
// short reading is the longest run of bytes other than white space (space, TAB, LF, VT, FF, CR); the long
// reading, for names with blanks, runs to the end of the line (ls, ticket) or to the last TAB that an
// offset follows (get), without the white space at its end. The parser gives both; which one is carried
// out is the server's choice, made after its publication test.
//
// Every text is CP932 bytes, as on the wire.
#pragma once

#include <cstddef>

// ---- Requests ----
// One request (request line, header lines, blank line and body) is at most D_LONG_PROTOCOL_REQUEST_LIMIT
// bytes; the server's buffer holds it and a zero byte.
constexpr long D_LONG_PROTOCOL_REQUEST_BUFFER = 1024;
constexpr long D_LONG_PROTOCOL_REQUEST_LIMIT = D_LONG_PROTOCOL_REQUEST_BUFFER - 1;

// The envelope's offsets and lengths are signed 32-bit numbers; sealed commands take any file offset.
constexpr long long D_LONGLONG_PROTOCOL_LEGACY_MAX_OFFSET = 0x7FFFFFFFLL;
constexpr long long D_LONGLONG_PROTOCOL_SEALED_MAX_OFFSET = 0x7FFFFFFFFFFFFFFFLL;

// ---- Command lines ----
constexpr long D_LONG_PROTOCOL_VERB_LS = 1;
constexpr long D_LONG_PROTOCOL_VERB_GET = 2;
constexpr long D_LONG_PROTOCOL_VERB_TICKET = 3;

// Why a command line cannot be read: no known command word, a line longer than a request, or neither
// reading gives a path (and, for get, an offset within the limit).
constexpr long D_LONG_PROTOCOL_FAULT_NONE = 0;
constexpr long D_LONG_PROTOCOL_FAULT_VERB = 1;
constexpr long D_LONG_PROTOCOL_FAULT_LENGTH = 2;
constexpr long D_LONG_PROTOCOL_FAULT_PATH = 3;

struct Protocol_CommandReading {
    long longPresent;  // 1 when the line can be read so
    char charPath[D_LONG_PROTOCOL_REQUEST_BUFFER];
    long long longlongOffset;  // "get": at most the given limit, or one more below zero; else 0
};
struct Protocol_CommandLine {
    long longVerb;
    long longFault;                       // D_LONG_PROTOCOL_FAULT_...
    Protocol_CommandReading structLong;   // the path with blanks; present only when it differs from the short one
    Protocol_CommandReading structShort;  // the path up to the first white space
};

// Reads a command line into its readings, offsets of at most longlongMaxOffset (LEGACY or SEALED). 0, or
// -1 with longFault saying why.
int Protocol_ParseCommandLine(const char *pcharLine, long long longlongMaxOffset, Protocol_CommandLine *pstructCommand);

// 0 when the path can travel in a command line: not empty, without TAB, line breaks and the like, and
// without a blank at either end (blanks inside it are fine: its long reading keeps them). -1 otherwise.
int Protocol_CheckPath(const char *pcharPath);

// The command lines "ls", TAB, path, CR LF; "get", TAB, path, TAB, offset, CR LF; "ticket", TAB, path,
// CR LF, with a NUL. -1 when the path cannot travel (Protocol_CheckPath), the offset lies outside 0 to
// longlongMaxOffset, or the line does not fit sizeLine.
int Protocol_FormatListCommand(const char *pcharPath, char *pcharLine, size_t sizeLine);
int Protocol_FormatGetCommand(const char *pcharPath, long long longlongOffset, long long longlongMaxOffset,
                              char *pcharLine, size_t sizeLine);
int Protocol_FormatTicketCommand(const char *pcharPath, char *pcharLine, size_t sizeLine);

// ---- Listing text ----
// One line per entry, six fields separated by TAB and ended by CR LF; no header, no trailer, no count:
// name, "<DIR>" (folders and "..") or nothing, size in bytes or nothing, local last-write time
// ("YYYY/MM/DD hh:mm:ss") or nothing, the path on the server's machine, the path in the published tree.
// The capacities of the fields, terminating NUL included; an entry whose name or paths do not fit is
// left out of its folder's listing.
constexpr long D_LONG_PROTOCOL_LISTING_FIELDS = 6;
constexpr long D_LONG_PROTOCOL_FILENAME_SIZE = 512;
constexpr long D_LONG_PROTOCOL_FILETYPE_SIZE = 32;
constexpr long D_LONG_PROTOCOL_FILESIZE_SIZE = 32;
constexpr long D_LONG_PROTOCOL_UPDATETIME_SIZE = 21;
constexpr long D_LONG_PROTOCOL_PATH_SIZE = 260;
constexpr char D_CHARS_PROTOCOL_FOLDER_TYPE[] = "<DIR>";
constexpr char D_CHARS_PROTOCOL_PARENT_NAME[] = "..";

// The bytes of the line of the six fields (five TABs and CR LF included), and the line written into
// pcharOut (that many bytes, no NUL).
size_t Protocol_ListingLineLength(const char *const ppcharFields[D_LONG_PROTOCOL_LISTING_FIELDS]);
void Protocol_WriteListingLine(const char *const ppcharFields[D_LONG_PROTOCOL_LISTING_FIELDS], char *pcharOut);

// One line of a listing, in the fields' capacities.
struct Protocol_ListingEntry {
    char charFileName[D_LONG_PROTOCOL_FILENAME_SIZE];
    char charFileType[D_LONG_PROTOCOL_FILETYPE_SIZE];  // "<DIR>" for folders and "..", empty for files
    char charFileSize[D_LONG_PROTOCOL_FILESIZE_SIZE];  // empty for folders
    char charUpdateTime[D_LONG_PROTOCOL_UPDATETIME_SIZE];
    char charPhysicalPath[D_LONG_PROTOCOL_PATH_SIZE];
    char charLogicalPath[D_LONG_PROTOCOL_PATH_SIZE];
};

// Splits a listing text. On 0 *ppstructEntries is a calloc'ed array of *plongCount entries (nullptr for
// an empty listing; the caller frees it). -1 when the text is not a listing (a line without CR LF, a NUL,
// another number of fields, or a field longer than its place) or memory runs out.
int Protocol_ParseListing(const unsigned char *pucharText, long longLength, Protocol_ListingEntry **ppstructEntries,
                          long *plongCount);

// ---- The answer of "ticket" ----
// "TICKET SIZE MTIME" CR LF: the ticket's 22 base64url characters, the file's size in bytes and its
// last-write time in whole seconds since 1970-01-01 UTC, each of 1 to 16 decimal digits (MTIME after a
// '-' for a file written before 1970).
constexpr long D_LONG_PROTOCOL_TICKET_TEXT_LENGTH = 22;
constexpr long D_LONG_PROTOCOL_TICKET_NUMBER_DIGITS = 16;
// The answer's bytes at most, and a NUL.
constexpr long D_LONG_PROTOCOL_TICKET_ANSWER_SIZE =
    D_LONG_PROTOCOL_TICKET_TEXT_LENGTH + 2 * (1 + D_LONG_PROTOCOL_TICKET_NUMBER_DIGITS) + 1 + 2 + 1;

struct Protocol_TicketAnswer {
    char charTicket[D_LONG_PROTOCOL_TICKET_TEXT_LENGTH + 1];
    long long longlongSize;
    long long longlongModified;
};
// Writes the answer and a NUL. Its length, or -1 when the ticket is not 22 characters, the size is
// negative, or it does not fit sizeAnswer.
long Protocol_FormatTicketAnswer(const char *pcharTicket, long long longlongSize, long long longlongModified,
                                 char *pcharAnswer, size_t sizeAnswer);
// Reads the longLength bytes of an answer, which must be exactly one. 0, or -1 (*pstructAnswer untouched).
int Protocol_ParseTicketAnswer(const char *pcharAnswer, long longLength, Protocol_TicketAnswer *pstructAnswer);

// ---- Sealed answers ----
// The status byte that leads a sealed answer's plaintext (the sealing itself: crypt/sealed.h).
constexpr unsigned char D_UCHAR_PROTOCOL_STATUS_OK = 0;           // the listing text, the file's bytes, the ticket
constexpr unsigned char D_UCHAR_PROTOCOL_STATUS_NOT_FOUND = 1;    // not published or not found
constexpr unsigned char D_UCHAR_PROTOCOL_STATUS_MALFORMED = 2;    // the command line cannot be read
constexpr unsigned char D_UCHAR_PROTOCOL_STATUS_NOT_FILE = 3;     // "get" of something else than a file
constexpr unsigned char D_UCHAR_PROTOCOL_STATUS_READ_ERROR = 4;   // the file cannot be read
constexpr unsigned char D_UCHAR_PROTOCOL_STATUS_TICKETS_OFF = 5;  // "ticket" while file contents go only sealed
