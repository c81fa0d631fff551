// The console host's pointer to the page at /web/: the address that a phone's browser opens, printed
// when the server starts listening, with a QR code of it on a terminal.
#pragma once

#include <string>
#include <vector>

// The page's pairing addresses for a server listening on the four octets and the port:
// http://ADDRESS:PORT/web/#k=KEY (without "#k=KEY" when there is no access key), and for 0.0.0.0 one for
// each IPv4 address of this machine (loopback last).
std::vector<std::string> MainWindow_WebAddresses(const long plongIpAddress[4], long longPortNumber);

// The QR code of the text as lines for a terminal: two columns a module, dark and light drawn as the
// terminal's background colours, with a light margin. Empty when it cannot be made.
std::vector<std::string> MainWindow_QrCodeLines(const std::string &stringText);

// Prints the page's addresses on standard output, each with a QR code when standard output is a
// terminal (none for a loopback address, which a phone cannot reach: a note says so instead).
void MainWindow_PrintWebAddress(const long plongIpAddress[4], long longPortNumber);
