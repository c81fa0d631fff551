// The words of the server's events, for both hosts: what the tray's balloon and the console's line say
// of each event, from the string table.
#pragma once

#include <cstddef>

#include "server/server.h"

// Bytes of an event's title and text, NUL included (the tray cuts them again to its balloon's fields).
constexpr size_t D_SIZE_MAINWINDOW_EVENT_TITLE = 64;
constexpr size_t D_SIZE_MAINWINDOW_EVENT_TEXT = 512;

// How the texts name a server's address and port: "IP:a.b.c.d , port:n" (the values of a setting that
// cannot be listened on are shown as they are), cut at a whole character to sizeText bytes.
void MainWindow_DescribeServerAddress(const long plongIpAddress[4], long longPortNumber, char *pcharText,
                                      size_t sizeText);

// The title and the text of an event, each cut at a whole character to its buffer.
void MainWindow_DescribeServerEvent(const Server_Event *pstructEvent, char *pcharTitle, size_t sizeTitle,
                                    char *pcharText, size_t sizeText);
