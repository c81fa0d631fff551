// The numbers of the program's resources: read by the resource scripts (through windres's preprocessor),
// by the C++ code and by the POSIX build's embedded copy of the resources. Each number is written here
// once; only #define lines, which all three readers understand.
#ifndef SORVANE_RESOURCES_RESOURCE_IDS_H
#define SORVANE_RESOURCES_RESOURCE_IDS_H

// Pictures and the manifest.
#define D_INT_RESOURCE_ICONID_APPLICATION 101
// The tray icon while the server is stopped (greyed).
#define D_INT_RESOURCE_ICONID_STOPPED 102
#define D_INT_RESOURCE_BITMAPID_LOGO 106
#define D_INT_RESOURCE_MANIFESTID_APPLICATION 1

// The served package: the download page (type RT_HTML), the descriptor and the archive (type "APPLI").
#define D_INT_RESOURCE_TYPEID_HTML 23
#define D_RESOURCE_TYPENAME_APPLICATION APPLI
#define D_INT_RESOURCE_DATAID_DOWNLOAD_PAGE 108
#define D_INT_RESOURCE_DATAID_DESCRIPTOR 109
#define D_INT_RESOURCE_DATAID_ARCHIVE 110
// The page at /web/ (type RT_HTML) and its Content-Security-Policy (type RT_RCDATA), built from web/.
#define D_INT_RESOURCE_TYPEID_RCDATA 10
#define D_INT_RESOURCE_DATAID_WEB_PAGE 111
#define D_INT_RESOURCE_DATAID_WEB_POLICY 112

// The settings sheet's pages.
#define D_INT_RESOURCE_DIALOGID_TRANSFER 107
#define D_INT_RESOURCE_DIALOGID_SERVER 108
#define D_INT_RESOURCE_DIALOGID_VERSION 109

// The controls of the pages.
#define D_INT_RESOURCE_CONTROLID_PORT 1002
#define D_INT_RESOURCE_CONTROLID_TERMS 1016
#define D_INT_RESOURCE_CONTROLID_FOLDER_ADD 1019
#define D_INT_RESOURCE_CONTROLID_FOLDER_DELETE 1020
#define D_INT_RESOURCE_CONTROLID_AUTOSTART 1021
#define D_INT_RESOURCE_CONTROLID_ACCESSLOG 1022
#define D_INT_RESOURCE_CONTROLID_IPADDRESS 1023
#define D_INT_RESOURCE_CONTROLID_FOLDER_LIST 1025
#define D_INT_RESOURCE_CONTROLID_PASSWORD 1026
#define D_INT_RESOURCE_CONTROLID_SITE 1027
#define D_INT_RESOURCE_CONTROLID_MAIL 1028
#define D_INT_RESOURCE_CONTROLID_ACCEPT_LEGACY 1029
#define D_INT_RESOURCE_CONTROLID_REKEY 1030
#define D_INT_RESOURCE_CONTROLID_SEAL_FILE_CONTENTS 1031

// The string table (resources/strings.rc).
// Settings file: first start, load error, deletion, save errors.
#define D_INT_RESOURCE_STRINGID_NOTFOUND_CAPTION 104
#define D_INT_RESOURCE_STRINGID_NOTFOUND_TEXT 105
#define D_INT_RESOURCE_STRINGID_LOADERROR_CAPTION 106
#define D_INT_RESOURCE_STRINGID_LOADERROR_TEXT 107
#define D_INT_RESOURCE_STRINGID_DELETED_CAPTION 108
#define D_INT_RESOURCE_STRINGID_DELETED_TEXT 109
#define D_INT_RESOURCE_STRINGID_SAVEERROR_CAPTION 132
#define D_INT_RESOURCE_STRINGID_SAVEERROR_TEXT 133
#define D_INT_RESOURCE_STRINGID_SAVEINVALID_TEXT 134
// The words of the server's events (the hosts' mainwindow/event_text.cpp): started (its text, "IP:%s ,
// port:%ld", names a server's address wherever a text does), stopped, failed to start.
#define D_INT_RESOURCE_STRINGID_SERVERSTART_TITLE 110
#define D_INT_RESOURCE_STRINGID_SERVERSTART_TEXT 111
#define D_INT_RESOURCE_STRINGID_SERVERSTOP_TITLE 112
#define D_INT_RESOURCE_STRINGID_SERVERSTOP_TEXT 113
#define D_INT_RESOURCE_STRINGID_SERVERFAILED_TITLE 130
#define D_INT_RESOURCE_STRINGID_SERVERFAILED_TEXT 131
// The server's events while it runs: an address locked out ("%s" address, "%ld" minutes), a log that
// cannot be written ("%s" its path).
#define D_INT_RESOURCE_STRINGID_ADDRESSLOCKED_TITLE 200
#define D_INT_RESOURCE_STRINGID_ADDRESSLOCKED_TEXT 201
#define D_INT_RESOURCE_STRINGID_LOGFAILED_TITLE 202
#define D_INT_RESOURCE_STRINGID_LOGFAILED_TEXT 203
// The settings sheet's message boxes.
#define D_INT_RESOURCE_STRINGID_NOSELECTION_CAPTION 114
#define D_INT_RESOURCE_STRINGID_NOSELECTION_TEXT 115
#define D_INT_RESOURCE_STRINGID_DELETE_CAPTION 116
#define D_INT_RESOURCE_STRINGID_DELETE_TEXT 117
#define D_INT_RESOURCE_STRINGID_PASSWORDLENGTH_CAPTION 118
#define D_INT_RESOURCE_STRINGID_PASSWORDLENGTH_TEXT 119
#define D_INT_RESOURCE_STRINGID_PASSWORDCHAR_CAPTION 120
#define D_INT_RESOURCE_STRINGID_PASSWORDCHAR_TEXT 121
#define D_INT_RESOURCE_STRINGID_FOLDERLIST_CAPTION 140
#define D_INT_RESOURCE_STRINGID_FOLDERLIST_TEXT 141
// The console host's list of terminal commands.
#define D_INT_RESOURCE_STRINGID_CONSOLEHELP_CAPTION 150
#define D_INT_RESOURCE_STRINGID_CONSOLEHELP_TEXT 151
// What a failed load found: the key that is missing, or the key and its value, and what the key takes.
#define D_INT_RESOURCE_STRINGID_LOADERROR_MISSING 160
#define D_INT_RESOURCE_STRINGID_LOADERROR_VALUE 161
#define D_INT_RESOURCE_STRINGID_LOADERROR_PASSWORD 162
#define D_INT_RESOURCE_STRINGID_RULE_FOLDERS 163
#define D_INT_RESOURCE_STRINGID_RULE_PASSWORD 164
#define D_INT_RESOURCE_STRINGID_RULE_ADDRESS 165
#define D_INT_RESOURCE_STRINGID_RULE_PORT 166
#define D_INT_RESOURCE_STRINGID_RULE_SWITCH 167
// The settings file cannot be created in the executable's folder; DeleteSettingFiles finds nothing or
// cannot delete.
#define D_INT_RESOURCE_STRINGID_CREATEERROR_TEXT 168
#define D_INT_RESOURCE_STRINGID_NOTHINGTODELETE_TEXT 169
#define D_INT_RESOURCE_STRINGID_DELETEERROR_TEXT 170
// Why the server did not start: the port is another program's, the address is not this PC's, the
// settings hold values that cannot be listened on, config.ini could not be read again. Each "%s" is
// filled with the server's address and port as SERVERSTART_TEXT writes them, or with the reload's error.
#define D_INT_RESOURCE_STRINGID_SERVERFAILED_PORTINUSE 171
#define D_INT_RESOURCE_STRINGID_SERVERFAILED_ADDRESSNOTHERE 172
#define D_INT_RESOURCE_STRINGID_SERVERFAILED_SETTING 173
#define D_INT_RESOURCE_STRINGID_SERVERFAILED_RELOAD 174
// The settings sheet's refusals, each naming its field.
#define D_INT_RESOURCE_STRINGID_FIELDERROR_CAPTION 175
#define D_INT_RESOURCE_STRINGID_FIELDERROR_PORT 176
#define D_INT_RESOURCE_STRINGID_FIELDERROR_ADDRESS 177
#define D_INT_RESOURCE_STRINGID_FIELDERROR_FOLDERTWICE 178
#define D_INT_RESOURCE_STRINGID_FIELDERROR_FOLDERUNSAVABLE 179
// The console host's options: its usage, and an option that it does not know.
#define D_INT_RESOURCE_STRINGID_CONSOLE_USAGE 180
#define D_INT_RESOURCE_STRINGID_CONSOLE_UNKNOWNOPTION 181
// The console host started while another instance runs.
#define D_INT_RESOURCE_STRINGID_CONSOLE_ALREADYRUNNING 182
// The console host at start: no shared folder; a shared folder that is not there (also under a UTF-8 name).
#define D_INT_RESOURCE_STRINGID_CONSOLE_NOFOLDERS 183
#define D_INT_RESOURCE_STRINGID_CONSOLE_FOLDERMISSING 184
#define D_INT_RESOURCE_STRINGID_CONSOLE_FOLDERUTF8 185
// A new access key for the sealed commands: done, or not written (the old key stays); the sheet's question.
#define D_INT_RESOURCE_STRINGID_REKEY_CAPTION 190
#define D_INT_RESOURCE_STRINGID_REKEY_TEXT 191
#define D_INT_RESOURCE_STRINGID_REKEYFAILED_TEXT 192
#define D_INT_RESOURCE_STRINGID_REKEYCONFIRM_TEXT 193
// The console host's line with the address of the page at /web/, and its note for a loopback address.
#define D_INT_RESOURCE_STRINGID_WEBADDRESS_TEXT 210
#define D_INT_RESOURCE_STRINGID_WEBADDRESS_LOOPBACK 211

#ifndef RC_INVOKED
// A resource's name or type in FindResource's form: "#108" for a number, the name itself for a name.
#define D_PCHAR_RESOURCE_TEXT_OF(token) #token
#define D_PCHAR_RESOURCE_NUMBER(id) "#" D_PCHAR_RESOURCE_TEXT_OF(id)
#define D_PCHAR_RESOURCE_NAME(name) D_PCHAR_RESOURCE_TEXT_OF(name)
#endif

#endif
