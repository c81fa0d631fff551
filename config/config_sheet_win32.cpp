// The settings sheet: server settings, file-transfer settings and version information. The pages write
// into the settings record when the sheet applies; the record is saved when the sheet closes.
#include "config/config_sheet_win32.h"

#include <windows.h>
#include <commctrl.h>
#include <richedit.h>
#include <shellapi.h>
#include <shlobj.h>

#include <cstdio>
#include <cstring>

#include "config/config.h"
#include "log/log.h"
#include "platform/platform.h"
#include "platform/records_win32.h"
#include "resources/resource_ids.h"
#include "text/text.h"

namespace {

// Text boxes are read into buffers of this size; a longer text is refused whole.
constexpr long D_LONG_CONFIG_BOX_TEXT_SIZE = 64;
// Every message box of this file ORs in these flags, so a box stays on top of other windows and
// takes the foreground even when the sheet was opened from the tray while other windows were in
// front.
constexpr UINT D_UINT_CONFIG_MESSAGEBOX_FLAGS = MB_TOPMOST | MB_SETFOREGROUND | MB_SYSTEMMODAL;
// The size of the buffers of string-table texts, terminating NUL included; LoadStringA cuts a
// longer text to fit.
constexpr size_t D_SIZE_CONFIG_STRING = 256;

// The version page's link controls open these targets through the shell: the site control opens
// this one, the mail control the next.
constexpr const char *D_PCHAR_CONFIG_SITE_ADDRESS = "https://www.example.com/";
constexpr const char *D_PCHAR_CONFIG_MAIL_ADDRESS = "mailto:support@example.com";

// The terms of use, appended in this order to the version page's text box.
const char *const pcharConfigTermsOfUse[] = {
    "・本アプリケーションの使用によって生じたいかなる損害についても、作者は一切の責任を負いません。"
    "ご利用は利用者ご自身の責任でお願いします。\n",
    "・本アプリケーションのリバースエンジニアリング（機械語コードの解析を含みます）を禁止します。\n",
    "・本アプリケーションを再配布される場合は、作者までご連絡ください。\n",
    "・作者は必要と判断した場合、予告なくいつでも本規約を変更し、または新たな条項を追加することがあります。\n",
    "\n",
};

// Loads the caption and text from the string table and returns MessageBoxA's answer, which
// Config_DeleteFolder and Config_RotateAccessKeyAsked compare with IDYES.
int Config_ShowMessage(HWND hwndOwner, UINT uintCaption, UINT uintText, UINT uintType) {
    char charCaption[D_SIZE_CONFIG_STRING];
    char charText[D_SIZE_CONFIG_STRING];
    LoadStringA(hinstanceApplication, uintCaption, charCaption, sizeof(charCaption));
    LoadStringA(hinstanceApplication, uintText, charText, sizeof(charText));
    return MessageBoxA(hwndOwner, charText, charCaption, uintType | D_UINT_CONFIG_MESSAGEBOX_FLAGS);
}

// Refuses a field's value: a box that names the field (its text a string-table format filled with
// pcharName, or the text itself when pcharName is nullptr), then the focus on the field once the sheet
// has shown its page.
void Config_RefuseField(HWND hwndPage, int intControl, UINT uintText, const char *pcharName) {
    char charCaption[D_SIZE_CONFIG_STRING];
    char charFormat[D_SIZE_CONFIG_STRING];
    // Twice the size of a loaded text, because the format may be filled with a folder path of up
    // to 259 characters.
    char charText[D_SIZE_CONFIG_STRING * 2];
    LoadStringA(hinstanceApplication, D_INT_RESOURCE_STRINGID_FIELDERROR_CAPTION, charCaption, sizeof(charCaption));
    LoadStringA(hinstanceApplication, uintText, charFormat, sizeof(charFormat));
    if (pcharName != nullptr) {
        Text_Format(charText, sizeof(charText), charFormat, pcharName);
    } else {
        // The loaded text is passed as the argument of "%s", so it is shown as it is rather than
        // used as a format.
        Text_Format(charText, sizeof(charText), "%s", charFormat);
    }
    MessageBoxA(hwndPage, charText, charCaption, MB_ICONERROR | MB_OK | D_UINT_CONFIG_MESSAGEBOX_FLAGS);
    // Posted, not sent: the focus moves only after the box has closed and the sheet has handled
    // the refusal and shown this page. TRUE in lParam tells WM_NEXTDLGCTL that wParam is the
    // control's handle.
    PostMessageA(hwndPage, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(GetDlgItem(hwndPage, intControl)), TRUE);
}

void Config_ReportChange(HWND hwndPage) {
    // PSM_CHANGED to the sheet marks this page as changed and enables the Apply button, so the
    // page's PSN_APPLY is sent later.
    SendMessageA(GetParent(hwndPage), PSM_CHANGED, reinterpret_cast<WPARAM>(hwndPage), 0);
}

// Answers an apply notification: PSNRET_NOERROR accepts, PSNRET_INVALID_NOCHANGEPAGE refuses.
INT_PTR Config_AnswerApply(HWND hwndPage, LONG_PTR longptrAnswer) {
    // A dialog procedure's answer to a notification goes through DWLP_MSGRESULT; returning TRUE
    // makes the sheet read it.
    SetWindowLongPtrA(hwndPage, DWLP_MSGRESULT, longptrAnswer);
    return TRUE;
}

// The port box as a number, or -1 when it holds anything but one number.
long Config_ReadPortBox(HWND hwndPage) {
    char charPort[D_LONG_CONFIG_BOX_TEXT_SIZE];
    HWND hwndPort = GetDlgItem(hwndPage, D_INT_RESOURCE_CONTROLID_PORT);
    // A text of 64 characters or more would be cut by the 64-byte buffer, and a cut text could
    // read as a valid number. It is refused instead, and -1 fails Config_CheckPort.
    if (GetWindowTextLengthA(hwndPort) >= D_LONG_CONFIG_BOX_TEXT_SIZE) return -1;
    GetWindowTextA(hwndPort, charPort, sizeof(charPort));
    long longPort = -1;
    if (Config_ReadNumber(charPort, &longPort) != 0) return -1;
    return longPort;
}

long Config_ReadCheckBox(HWND hwndPage, int intControl) {
    // Only BST_CHECKED counts as 1; unchecked and indeterminate both give 0, so the result always
    // lies in a switch's range of 0 to 1.
    return SendDlgItemMessageA(hwndPage, intControl, BM_GETCHECK, 0, 0) == BST_CHECKED ? 1 : 0;
}

// A switch of the page: a key of the settings table that takes 0 or 1, with its check box on the page.
bool Config_IsSwitchOfPage(const Config_Key &structKey, long longPage) {
    // A key with a range other than exactly 0 to 1, on another page, or with no control
    // (intControl 0) is not a switch, so none of the three loops below touch it.
    return structKey.longKind == D_LONG_CONFIG_KIND_NUMBER && structKey.longMinimum == 0 &&
           structKey.longMaximum == 1 && structKey.longPage == longPage && structKey.intControl != 0;
}

// Sets the page's check boxes from the settings.
void Config_ShowSwitches(HWND hwndPage, long longPage) {
    long longCount = 0;
    const Config_Key *pstructKeys = Config_GetKeys(&longCount);
    for (long longIndex = 0; longIndex < longCount; ++longIndex) {
        const Config_Key &structKey = pstructKeys[longIndex];
        if (!Config_IsSwitchOfPage(structKey, longPage)) continue;
        // Config_GetNumber reads either the record's field or the atomic field named by the row,
        // so the loop does not need to know where each switch is kept.
        CheckDlgButton(hwndPage, structKey.intControl, Config_GetNumber(&structKey) != 0 ? BST_CHECKED : BST_UNCHECKED);
    }
}

// Stores the page's check boxes into the settings.
void Config_ApplySwitches(HWND hwndPage, long longPage) {
    long longCount = 0;
    const Config_Key *pstructKeys = Config_GetKeys(&longCount);
    for (long longIndex = 0; longIndex < longCount; ++longIndex) {
        const Config_Key &structKey = pstructKeys[longIndex];
        if (Config_IsSwitchOfPage(structKey, longPage)) {
            // Config_SetNumber does not check its value, but the check box gives only 0 or 1,
            // which is the switch's own range.
            Config_SetNumber(&structKey, Config_ReadCheckBox(hwndPage, structKey.intControl));
        }
    }
}

// True when the control is a check box of the page's switches that differs from its setting.
bool Config_IsSwitchChanged(HWND hwndPage, long longPage, int intControl) {
    long longCount = 0;
    const Config_Key *pstructKeys = Config_GetKeys(&longCount);
    for (long longIndex = 0; longIndex < longCount; ++longIndex) {
        const Config_Key &structKey = pstructKeys[longIndex];
        if (Config_IsSwitchOfPage(structKey, longPage) && structKey.intControl == intControl) {
            // Stops at the first switch with this control. A command from a control that belongs
            // to no switch of the page falls through to false, so it reports no change.
            return Config_ReadCheckBox(hwndPage, intControl) != Config_GetNumber(&structKey);
        }
    }
    return false;
}

// The address control's four numbers.
void Config_ReadAddressControl(HWND hwndPage, long plongAddress[4]) {
    DWORD dwordAddress = 0;
    SendDlgItemMessageA(hwndPage, D_INT_RESOURCE_CONTROLID_IPADDRESS, IPM_GETADDRESS, 0,
                        reinterpret_cast<LPARAM>(&dwordAddress));
    plongAddress[0] = FIRST_IPADDRESS(dwordAddress);
    plongAddress[1] = SECOND_IPADDRESS(dwordAddress);
    plongAddress[2] = THIRD_IPADDRESS(dwordAddress);
    plongAddress[3] = FOURTH_IPADDRESS(dwordAddress);
}

// Stores the server page into the record, or refuses it (nothing stored) when config.ini could not
// carry a value back. The access-log switch takes effect at once.
INT_PTR Config_ApplyServerPage(HWND hwndPage) {
    long longAddress[4];
    Config_ReadAddressControl(hwndPage, longAddress);
    // Each octet is already 0 to 255 because it came from a byte of the DWORD. The check can
    // therefore refuse only a fourth octet of 255, as in 192.168.0.255.
    if (Config_CheckAddress(longAddress) != 0) {
        LOG_TRACE("設定値が不正です(IPアドレス)");
        Config_RefuseField(hwndPage, D_INT_RESOURCE_CONTROLID_IPADDRESS, D_INT_RESOURCE_STRINGID_FIELDERROR_ADDRESS,
                           nullptr);
        // Nothing has been stored yet, so a refused address leaves the record exactly as it was.
        return Config_AnswerApply(hwndPage, PSNRET_INVALID);
    }
    // Read after the address check: when the port is refused too, the record still keeps both its
    // old address and its old port.
    long longPort = Config_ReadPortBox(hwndPage);
    if (Config_CheckPort(longPort) != 0) {
        LOG_TRACE("設定値が不正です(ポート番号)");
        Config_RefuseField(hwndPage, D_INT_RESOURCE_CONTROLID_PORT, D_INT_RESOURCE_STRINGID_FIELDERROR_PORT, nullptr);
        return Config_AnswerApply(hwndPage, PSNRET_INVALID);
    }
    // The record's address and port are written only after both checks have passed, so the page is
    // stored whole or not at all.
    memcpy(Config_Setting.longIpAddress, longAddress, sizeof(longAddress));
    Config_Setting.longPortNumber = longPort;
    // The switches are stored first so that the next line passes the access-log value just applied
    // rather than the old one.
    Config_ApplySwitches(hwndPage, D_LONG_CONFIG_PAGE_SERVER);
    Log_SetAccessLogEnabled(Config_Setting.longEnableAccessLog);
    return Config_AnswerApply(hwndPage, PSNRET_NOERROR);
}

// Puts the stored password back into the password box.
void Config_RestorePassword(HWND hwndPage) {
    // Used when the page opens and whenever a typed text breaks the rule; the record's password is
    // the text that was last accepted.
    SetDlgItemTextA(hwndPage, D_INT_RESOURCE_CONTROLID_PASSWORD, Config_Setting.charCryptPassword);
}

// Checks the password box as it is typed into; a text that breaks the rule is replaced by the stored one.
void Config_CheckPasswordBox(HWND hwndPage) {
    HWND hwndPassword = GetDlgItem(hwndPage, D_INT_RESOURCE_CONTROLID_PASSWORD);
    // Starts empty, so a text that is too long to read is never left half copied in the buffer.
    char charPassword[D_LONG_CONFIG_BOX_TEXT_SIZE] = "";
    long longRule = 0;
    // A text of 64 or more characters is not read at all; it is counted as too long. Any text over
    // 32 characters breaks the rule anyway.
    if (GetWindowTextLengthA(hwndPassword) >= D_LONG_CONFIG_BOX_TEXT_SIZE) {
        longRule = D_LONG_CONFIG_RULE_TOO_LONG;
    } else {
        GetWindowTextA(hwndPassword, charPassword, sizeof(charPassword));
        // longRule starts at 0, so a password that passes matches neither branch below. For
        // example, 33 letters give TOO_LONG and "ab-1" gives CHARACTER.
        Config_CheckPassword(charPassword, &longRule);
    }
    if (longRule == D_LONG_CONFIG_RULE_TOO_LONG) {
        char charCaption[D_SIZE_CONFIG_STRING];
        char charFormat[D_SIZE_CONFIG_STRING];
        char charText[D_SIZE_CONFIG_STRING];
        LoadStringA(hinstanceApplication, D_INT_RESOURCE_STRINGID_PASSWORDLENGTH_CAPTION, charCaption,
                    sizeof(charCaption));
        LoadStringA(hinstanceApplication, D_INT_RESOURCE_STRINGID_PASSWORDLENGTH_TEXT, charFormat, sizeof(charFormat));
        // The length message is filled with the limit, 32, passed as an int.
        Text_Format(charText, sizeof(charText), charFormat, static_cast<int>(D_LONG_CONFIG_PASSWORD_MAX));
        MessageBoxA(nullptr, charText, charCaption, MB_ICONERROR | MB_OK | D_UINT_CONFIG_MESSAGEBOX_FLAGS);
        // Putting the stored text back makes the edit control send EN_UPDATE again, so this check
        // runs once more on the restored text.
        Config_RestorePassword(hwndPage);
    } else if (longRule == D_LONG_CONFIG_RULE_CHARACTER) {
        Config_ShowMessage(nullptr, D_INT_RESOURCE_STRINGID_PASSWORDCHAR_CAPTION,
                           D_INT_RESOURCE_STRINGID_PASSWORDCHAR_TEXT, MB_ICONERROR | MB_OK);
        Config_RestorePassword(hwndPage);
    }
    // Reported on every update, even when the box now holds the stored password again.
    Config_ReportChange(hwndPage);
}

// The list box's place of a folder that names the same folder as pcharPath, or LB_ERR.
LRESULT Config_FindFolder(HWND hwndList, const char *pcharPath) {
    LRESULT lresultCount = SendMessageA(hwndList, LB_GETCOUNT, 0, 0);
    for (LRESULT lresultIndex = 0; lresultIndex < lresultCount; ++lresultIndex) {
        LRESULT lresultLength = SendMessageA(hwndList, LB_GETTEXTLEN, static_cast<WPARAM>(lresultIndex), 0);
        // An item of 260 characters or more cannot fit charItem, so it is skipped; it cannot be
        // compared with the new path.
        if (lresultLength == LB_ERR || lresultLength >= D_LONG_CONFIG_FOLDERPATH_SIZE) continue;
        char charItem[D_LONG_CONFIG_FOLDERPATH_SIZE];
        SendMessageA(hwndList, LB_GETTEXT, static_cast<WPARAM>(lresultIndex), reinterpret_cast<LPARAM>(charItem));
        // Uses the Windows rules, so "C:\Data" and "c:\data" count as the same folder and the
        // second is refused as a duplicate.
        if (Config_IsSameFolder(charItem, pcharPath, D_LONG_PLATFORM_WINDOWS_PATH_RULES) == 1) return lresultIndex;
    }
    return LB_ERR;
}

// Adds a folder that the browser gave to the list, unless it is there already or config.ini could not
// carry it; either refusal is told, and the list's folder is selected.
void Config_AddChosenFolder(HWND hwndPage, const char *pcharPath) {
    HWND hwndList = GetDlgItem(hwndPage, D_INT_RESOURCE_CONTROLID_FOLDER_LIST);
    // The duplicate check comes first, so a folder that is already listed is reported as listed
    // and selected, even if it would also fail Config_CheckFolder.
    LRESULT lresultFound = Config_FindFolder(hwndList, pcharPath);
    if (lresultFound != LB_ERR) {
        LOG_TRACE("登録済みのフォルダです");
        SendMessageA(hwndList, LB_SETCURSEL, static_cast<WPARAM>(lresultFound), 0);
        Config_RefuseField(hwndPage, D_INT_RESOURCE_CONTROLID_FOLDER_LIST,
                           D_INT_RESOURCE_STRINGID_FIELDERROR_FOLDERTWICE, pcharPath);
        return;
    }
    long longRule = 0;
    if (Config_CheckFolder(pcharPath, &longRule) != 0) {
        LOG_TRACEF("保存できないフォルダです(理由=%ld)", longRule);
        Config_RefuseField(hwndPage, D_INT_RESOURCE_CONTROLID_FOLDER_LIST,
                           D_INT_RESOURCE_STRINGID_FIELDERROR_FOLDERUNSAVABLE, pcharPath);
        return;
    }
    // Only the list box changes here; the record's list is replaced when the transfer page
    // applies.
    SendMessageA(hwndList, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(pcharPath));
    Config_ReportChange(hwndPage);
}

void Config_AddFolder(HWND hwndPage) {
    IMalloc *pimalloc = nullptr;
    // The shell's allocator is needed to free the item list that SHBrowseForFolderA returns.
    if (SHGetMalloc(&pimalloc) != S_OK || pimalloc == nullptr) {
        LOG_TRACE("SHGetMalloc 異常終了");
        return;
    }
    BROWSEINFOA structBrowse;
    memset(&structBrowse, 0, sizeof(structBrowse));
    structBrowse.hwndOwner = nullptr;
    structBrowse.pidlRoot = nullptr;
    structBrowse.lpszTitle = "フォルダを選択してください";
    // BIF_RETURNONLYFSDIRS lets OK through only for file-system folders, so the chosen item has a
    // path.
    structBrowse.ulFlags = BIF_RETURNONLYFSDIRS;
    LPITEMIDLIST pitemidlistChosen = SHBrowseForFolderA(&structBrowse);
    if (pitemidlistChosen != nullptr) {
        char charPath[MAX_PATH];
        // Preset empty: a path that is never filled in reaches Config_CheckFolder as empty, and is
        // refused with EMPTY.
        charPath[0] = '\0';
        SHGetPathFromIDListA(pitemidlistChosen, charPath);
        // The item list is freed before the add, which may hold a message box open for a while.
        pimalloc->Free(pitemidlistChosen);
        Config_AddChosenFolder(hwndPage, charPath);
    }
    // Pairs with the successful SHGetMalloc, whether or not a folder was chosen.
    pimalloc->Release();
}

void Config_DeleteFolder(HWND hwndPage) {
    LRESULT lresultSelected = SendDlgItemMessageA(hwndPage, D_INT_RESOURCE_CONTROLID_FOLDER_LIST, LB_GETCURSEL, 0, 0);
    // LB_GETCURSEL gives LB_ERR when no item is selected, so the user is told to choose one first.
    if (lresultSelected == LB_ERR) {
        Config_ShowMessage(hwndPage, D_INT_RESOURCE_STRINGID_NOSELECTION_CAPTION, D_INT_RESOURCE_STRINGID_NOSELECTION_TEXT,
                           MB_ICONERROR | MB_OK);
        return;
    }
    // Only an explicit Yes deletes. No and a closed box both leave the list untouched.
    if (Config_ShowMessage(hwndPage, D_INT_RESOURCE_STRINGID_DELETE_CAPTION, D_INT_RESOURCE_STRINGID_DELETE_TEXT,
                           MB_ICONQUESTION | MB_YESNO) != IDYES) {
        return;
    }
    SendDlgItemMessageA(hwndPage, D_INT_RESOURCE_CONTROLID_FOLDER_LIST, LB_DELETESTRING,
                        static_cast<WPARAM>(lresultSelected), 0);
    Config_ReportChange(hwndPage);
}

// The list box's folders as a new list of the caller's. 0, or -1 (nothing left of it) when an item does
// not fit a folder field or memory runs out.
int Config_ReadFolderList(HWND hwndList, Config_SharedFolder **ppstructList) {
    *ppstructList = nullptr;
    LRESULT lresultCount = SendMessageA(hwndList, LB_GETCOUNT, 0, 0);
    for (LRESULT lresultIndex = 0; lresultIndex < lresultCount; ++lresultIndex) {
        LRESULT lresultLength = SendMessageA(hwndList, LB_GETTEXTLEN, static_cast<WPARAM>(lresultIndex), 0);
        char charPath[D_LONG_CONFIG_FOLDERPATH_SIZE + 1] = "";
        // An item of up to 260 characters fits charPath (261 bytes). A longer one, or LB_ERR, is
        // stored as 260 'x' characters, which the zeroed buffer still ends with a NUL.
        // Config_CheckFolderList then refuses it as TOO_LONG at that item's place.
        if (lresultLength == LB_ERR || lresultLength > D_LONG_CONFIG_FOLDERPATH_SIZE) {
            // Longer than any folder that the list can hold: stands in as one that is too long.
            memset(charPath, 'x', D_LONG_CONFIG_FOLDERPATH_SIZE);
        } else {
            SendMessageA(hwndList, LB_GETTEXT, static_cast<WPARAM>(lresultIndex), reinterpret_cast<LPARAM>(charPath));
        }
        // Each item is copied into a new entry. On failure the entries built so far are released,
        // so the caller gets nullptr and owns nothing.
        if (Config_AppendSharedFolder(ppstructList, charPath) != 0) {
            Config_ReleaseSharedFolderList(ppstructList);
            return -1;
        }
    }
    return 0;
}

// Stores the transfer page into the record, or refuses a folder list that config.ini could not carry
// back (the list's folder at fault is selected).
INT_PTR Config_ApplyTransferPage(HWND hwndPage) {
    HWND hwndList = GetDlgItem(hwndPage, D_INT_RESOURCE_CONTROLID_FOLDER_LIST);
    // The new list is built aside and then put in place under the record's lock, so that the server
    // thread never sees it half built; when memory runs out, the record keeps its list and password.
    Config_SharedFolder *pstructList = nullptr;
    if (Config_ReadFolderList(hwndList, &pstructList) != 0) {
        // Besides the list and password, this page's switches are also left as they were, yet the
        // sheet is told the apply succeeded.
        return Config_AnswerApply(hwndPage, PSNRET_NOERROR);
    }
    long longRule = 0;
    long longIndex = 0;
    // For example, a second folder with a trailing blank gives BLANK_AT_END with longIndex 1, and
    // the log shows it as the 2nd. A rule of the whole list gives the count of folders, one past
    // the last item.
    if (Config_CheckFolderList(pstructList, &longRule, &longIndex) != 0) {
        LOG_TRACEF("設定値が不正です(公開フォルダ, %ld番目, 理由=%ld)", longIndex + 1, longRule);
        Config_ReleaseSharedFolderList(&pstructList);
        SendMessageA(hwndList, LB_SETCURSEL, static_cast<WPARAM>(longIndex), 0);
        // TOO_LONG may be one folder or the joined text; both get the list-length message, which
        // names no folder.
        if (longRule == D_LONG_CONFIG_RULE_TOO_LONG) {
            Config_ShowMessage(hwndPage, D_INT_RESOURCE_STRINGID_FOLDERLIST_CAPTION,
                               D_INT_RESOURCE_STRINGID_FOLDERLIST_TEXT, MB_ICONERROR | MB_OK);
            PostMessageA(hwndPage, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(hwndList), TRUE);
        } else {
            char charPath[D_LONG_CONFIG_FOLDERPATH_SIZE] = "";
            // The faulty folder's text is read only when it fits the buffer; otherwise the message
            // names an empty folder.
            if (SendMessageA(hwndList, LB_GETTEXTLEN, static_cast<WPARAM>(longIndex), 0) < D_LONG_CONFIG_FOLDERPATH_SIZE) {
                SendMessageA(hwndList, LB_GETTEXT, static_cast<WPARAM>(longIndex), reinterpret_cast<LPARAM>(charPath));
            }
            Config_RefuseField(hwndPage, D_INT_RESOURCE_CONTROLID_FOLDER_LIST,
                               D_INT_RESOURCE_STRINGID_FIELDERROR_FOLDERUNSAVABLE, charPath);
        }
        return Config_AnswerApply(hwndPage, PSNRET_INVALID);
    }
    // The record takes ownership of the list and releases its old one, so pstructList is not
    // released here.
    Config_ReplaceSharedFolderList(pstructList);
    char charPassword[D_LONG_CONFIG_CRYPTPASSWORD_SIZE];
    // The buffer holds at most 32 characters, the same limit that the typing check keeps on this
    // box.
    GetDlgItemTextA(hwndPage, D_INT_RESOURCE_CONTROLID_PASSWORD, charPassword, sizeof(charPassword));
    // Config_SetCryptPassword keeps the old password when the text is over 32 characters.
    Config_SetCryptPassword(charPassword);
    Config_ApplySwitches(hwndPage, D_LONG_CONFIG_PAGE_TRANSFER);
    return Config_AnswerApply(hwndPage, PSNRET_NOERROR);
}

// Makes a new access key once the user agrees: every paired device must pair again. Done at once, not
// on Apply, like deleting the key file.
void Config_RotateAccessKeyAsked(HWND hwndPage) {
    if (Config_ShowMessage(hwndPage, D_INT_RESOURCE_STRINGID_REKEY_CAPTION, D_INT_RESOURCE_STRINGID_REKEYCONFIRM_TEXT,
                           MB_ICONQUESTION | MB_YESNO) != IDYES) {
        return;
    }
    // Rotation writes the new key at once. Cancelling the sheet afterwards does not bring the old
    // key back.
    bool boolDone = Config_RotateAccessKey() == 0;
    Config_ShowMessage(hwndPage, D_INT_RESOURCE_STRINGID_REKEY_CAPTION,
                       boolDone ? D_INT_RESOURCE_STRINGID_REKEY_TEXT : D_INT_RESOURCE_STRINGID_REKEYFAILED_TEXT,
                       (boolDone ? MB_ICONINFORMATION : MB_ICONERROR) | MB_OK);
}

// Every WM_NOTIFY's lParam points at an NMHDR, so the notification code can be read the same way
// for each page.
bool Config_IsApply(LPARAM lparam) { return reinterpret_cast<NMHDR *>(lparam)->code == static_cast<UINT>(PSN_APPLY); }

}  // namespace

INT_PTR CALLBACK Config_DialogProcServerPage(HWND hwndPage, UINT uintMessage, WPARAM wparam, LPARAM lparam) {
    switch (uintMessage) {
    case WM_INITDIALOG: {
        LOG_ENTER();
        LOG_TRACE("WM_INITDIALOG");
        const long *plongAddress = Config_Setting.longIpAddress;
        // Each octet is masked to its low byte before MAKEIPADDRESS packs the four into one DWORD.
        SendDlgItemMessageA(hwndPage, D_INT_RESOURCE_CONTROLID_IPADDRESS, IPM_SETADDRESS, 0,
                            MAKEIPADDRESS(plongAddress[0] & 0xFF, plongAddress[1] & 0xFF, plongAddress[2] & 0xFF,
                                          plongAddress[3] & 0xFF));
        char charPort[16];
        // The port is shown through int. The loader's range of 0 to 65535 fits in 16 characters
        // with room to spare.
        snprintf(charPort, sizeof(charPort), "%d", static_cast<int>(Config_Setting.longPortNumber));
        SetDlgItemTextA(hwndPage, D_INT_RESOURCE_CONTROLID_PORT, charPort);
        Config_ShowSwitches(hwndPage, D_LONG_CONFIG_PAGE_SERVER);
        LOG_LEAVE_OK();
        // Returning FALSE from WM_INITDIALOG keeps the system from putting the focus on the page's
        // first control.
        return FALSE;
    }
    case WM_COMMAND: {
        LOG_ENTER();
        LOG_TRACE("WM_COMMAND");
        bool boolChanged = false;
        switch (LOWORD(wparam)) {
        case D_INT_RESOURCE_CONTROLID_PORT:
            // A box that holds no single number reads as -1, which differs from any stored port.
            // It is reported as a change, and the apply then refuses it.
            boolChanged = Config_ReadPortBox(hwndPage) != Config_Setting.longPortNumber;
            break;
        case D_INT_RESOURCE_CONTROLID_IPADDRESS: {
            long longAddress[4];
            Config_ReadAddressControl(hwndPage, longAddress);
            // Compares the control's four octets with the record's octets as they are, so only a
            // real difference enables Apply.
            boolChanged = memcmp(longAddress, Config_Setting.longIpAddress, sizeof(longAddress)) != 0;
            break;
        }
        default:
            // Any other command, a check box click included, reports a change only when its box
            // now differs from the setting.
            boolChanged = Config_IsSwitchChanged(hwndPage, D_LONG_CONFIG_PAGE_SERVER, LOWORD(wparam));
            break;
        }
        if (boolChanged) Config_ReportChange(hwndPage);
        LOG_LEAVE_OK();
        return FALSE;
    }
    case WM_NOTIFY:
        if (Config_IsApply(lparam)) {
            LOG_ENTER();
            LOG_TRACE("WM_NOTIFY( PSN_APPLY )");
            INT_PTR intptrResult = Config_ApplyServerPage(hwndPage);
            LOG_LEAVE_OK();
            return intptrResult;
        }
        return FALSE;
    default:
        return FALSE;
    }
}

INT_PTR CALLBACK Config_DialogProcTransferPage(HWND hwndPage, UINT uintMessage, WPARAM wparam, LPARAM lparam) {
    switch (uintMessage) {
    case WM_INITDIALOG:
        LOG_ENTER();
        LOG_TRACE("WM_INITDIALOG");
        for (const Config_SharedFolder *pstructFolder = Config_Setting.pstructSharedFolderList;
             pstructFolder != nullptr; pstructFolder = pstructFolder->pstructNext) {
            SendDlgItemMessageA(hwndPage, D_INT_RESOURCE_CONTROLID_FOLDER_LIST, LB_ADDSTRING, 0,
                                reinterpret_cast<LPARAM>(pstructFolder->pcharFolderPath));
        }
        Config_RestorePassword(hwndPage);
        Config_ShowSwitches(hwndPage, D_LONG_CONFIG_PAGE_TRANSFER);
        LOG_LEAVE_OK();
        return FALSE;
    case WM_COMMAND:
        LOG_ENTER();
        LOG_TRACE("WM_COMMAND");
        switch (LOWORD(wparam)) {
        case D_INT_RESOURCE_CONTROLID_FOLDER_ADD:
            Config_AddFolder(hwndPage);
            break;
        case D_INT_RESOURCE_CONTROLID_FOLDER_DELETE:
            Config_DeleteFolder(hwndPage);
            break;
        case D_INT_RESOURCE_CONTROLID_PASSWORD:
            // EN_UPDATE comes before the edit control redraws, so a refused text is replaced
            // before it is shown.
            if (HIWORD(wparam) == EN_UPDATE) Config_CheckPasswordBox(hwndPage);
            break;
        case D_INT_RESOURCE_CONTROLID_REKEY:
            Config_RotateAccessKeyAsked(hwndPage);
            break;
        default:
            if (Config_IsSwitchChanged(hwndPage, D_LONG_CONFIG_PAGE_TRANSFER, LOWORD(wparam))) Config_ReportChange(hwndPage);
            break;
        }
        LOG_LEAVE_OK();
        return FALSE;
    case WM_NOTIFY:
        if (Config_IsApply(lparam)) {
            LOG_ENTER();
            LOG_TRACE("WM_NOTIFY( PSN_APPLY )");
            INT_PTR intptrResult = Config_ApplyTransferPage(hwndPage);
            LOG_LEAVE_OK();
            return intptrResult;
        }
        return FALSE;
    default:
        return FALSE;
    }
}

INT_PTR CALLBACK Config_DialogProcVersionPage(HWND hwndPage, UINT uintMessage, WPARAM wparam, LPARAM lparam) {
    (void)wparam;
    switch (uintMessage) {
    case WM_INITDIALOG: {
        LOG_ENTER();
        LOG_TRACE("WM_INITDIALOG");
        HWND hwndTerms = GetDlgItem(hwndPage, D_INT_RESOURCE_CONTROLID_TERMS);
        for (const char *pcharLine : pcharConfigTermsOfUse) {
            // Each line is appended by putting an empty selection at the end of the text and
            // replacing it.
            int intLength = GetWindowTextLengthA(hwndTerms);
            SetFocus(hwndTerms);
            SendMessageA(hwndTerms, EM_SETSEL, static_cast<WPARAM>(intLength), intLength);
            SendMessageA(hwndTerms, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(pcharLine));
        }
        // Posted, so it runs after initialization has returned and leaves the caret at the start
        // of the terms, with nothing selected.
        PostMessageA(hwndTerms, EM_SETSEL, 0, 0);
        LOG_LEAVE_OK();
        return FALSE;
    }
    case WM_COMMAND:
        LOG_ENTER();
        LOG_TRACE("WM_COMMAND");
        LOG_LEAVE_OK();
        return FALSE;
    case WM_NOTIFY: {
        const NMHDR *pstructHeader = reinterpret_cast<const NMHDR *>(lparam);
        // The version page stores nothing, so its apply is always accepted.
        if (pstructHeader->code == static_cast<UINT>(PSN_APPLY)) {
            LOG_ENTER();
            LOG_TRACE("WM_NOTIFY( PSN_APPLY )");
            LOG_LEAVE_OK();
            return Config_AnswerApply(hwndPage, PSNRET_NOERROR);
        }
        if ((pstructHeader->idFrom == D_INT_RESOURCE_CONTROLID_SITE || pstructHeader->idFrom == D_INT_RESOURCE_CONTROLID_MAIL) &&
            (pstructHeader->code == static_cast<UINT>(NM_CLICK) || pstructHeader->code == static_cast<UINT>(NM_RETURN))) {
            LOG_ENTER();
            LOG_TRACE("WM_NOTIFY( NM_CLICK )");
            const char *pcharTarget = pstructHeader->idFrom == D_INT_RESOURCE_CONTROLID_SITE ? D_PCHAR_CONFIG_SITE_ADDRESS
                                                                                              : D_PCHAR_CONFIG_MAIL_ADDRESS;
            ShellExecuteA(nullptr, "open", pcharTarget, nullptr, nullptr, SW_SHOWNORMAL);
            LOG_LEAVE_OK();
        }
        return FALSE;
    }
    default:
        return FALSE;
    }
}

namespace {

// Puts the sheet, once it has its size, in the middle of the work area (the screen without the taskbar)
// of the monitor where the user clicked the tray.
int CALLBACK Config_PropertySheetCallback(HWND hwndSheet, UINT uintMessage, LPARAM lparam) {
    (void)lparam;
    // Only PSCB_INITIALIZED is handled. The sheet has its size by then, but it is not shown yet.
    if (uintMessage != PSCB_INITIALIZED) return 0;
    LOG_ENTER();
    LOG_TRACE("PSCB_INITIALIZED");
    POINT structCursor = {0, 0};
    // The cursor's position while the sheet initializes is taken as the place of the tray click.
    GetCursorPos(&structCursor);
    MONITORINFO structMonitor;
    memset(&structMonitor, 0, sizeof(structMonitor));
    structMonitor.cbSize = sizeof(structMonitor);
    RECT structSheet;
    // A cursor that lies on no monitor falls back to the primary monitor. If either call fails,
    // the sheet stays where the system put it.
    if (!GetMonitorInfoA(MonitorFromPoint(structCursor, MONITOR_DEFAULTTOPRIMARY), &structMonitor) ||
        !GetWindowRect(hwndSheet, &structSheet)) {
        Log_TraceSystemFailureText(__func__, __LINE__, "GetMonitorInfo 異常終了( FormatMessage=%s )", GetLastError());
        LOG_LEAVE_NG();
        return 0;
    }
    const RECT &structWork = structMonitor.rcWork;
    // Centring within the work area: with a work area from 1920 to 3840 and a sheet 400 wide, the
    // left edge is (1920+3840-400)/2 = 2680.
    int intLeft = (structWork.left + structWork.right - (structSheet.right - structSheet.left)) / 2;
    int intTop = (structWork.top + structWork.bottom - (structSheet.bottom - structSheet.top)) / 2;
    // SWP_NOSIZE makes the sheet keep its size; the 0, 0 width and height are ignored.
    SetWindowPos(hwndSheet, nullptr, intLeft, intTop, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    LOG_LEAVE_OK();
    return 0;
}

}  // namespace

int Config_CreateWindow(Config_Notice *pstructNotice) {
    int intResult = -1;
    LOG_SCOPE(intResult);
    struct {
        WORD wordTemplate;
        DLGPROC dlgprocPage;
    } const structPages[] = {
        {D_INT_RESOURCE_DIALOGID_SERVER, Config_DialogProcServerPage},
        {D_INT_RESOURCE_DIALOGID_TRANSFER, Config_DialogProcTransferPage},
        {D_INT_RESOURCE_DIALOGID_VERSION, Config_DialogProcVersionPage},
    };
    HPROPSHEETPAGE hpropsheetpages[3] = {nullptr, nullptr, nullptr};
    UINT uintPages = 0;
    for (const auto &structPage : structPages) {
        PROPSHEETPAGEA structDescription;
        memset(&structDescription, 0, sizeof(structDescription));
        structDescription.dwSize = sizeof(structDescription);
        structDescription.dwFlags = PSP_DEFAULT;
        structDescription.hInstance = hinstanceApplication;
        structDescription.pszTemplate = MAKEINTRESOURCEA(structPage.wordTemplate);
        structDescription.pfnDlgProc = structPage.dlgprocPage;
        HPROPSHEETPAGE hpropsheetpage = CreatePropertySheetPageA(&structDescription);
        if (hpropsheetpage == nullptr) {
            Log_TraceSystemFailureText(__func__, __LINE__,
                                       "外部処理が異常終了しました( CreatePropertySheetPage, FormatMessage=%s )",
                                       GetLastError());
            // A page that cannot be made is skipped. uintPages counts only the pages that were
            // made, so the handle array stays packed and the sheet shows the rest.
            continue;
        }
        hpropsheetpages[uintPages++] = hpropsheetpage;
    }
    PROPSHEETHEADERA structSheet;
    memset(&structSheet, 0, sizeof(structSheet));
    structSheet.dwSize = sizeof(structSheet);
    // PSH_USECALLBACK makes the sheet call Config_PropertySheetCallback, which centres it.
    // PSH_USEICONID takes the icon from pszIcon as a resource id.
    structSheet.dwFlags = PSH_USEICONID | PSH_USECALLBACK;
    structSheet.pfnCallback = Config_PropertySheetCallback;
    structSheet.hwndParent = hwndMainWindow;
    structSheet.hInstance = hinstanceApplication;
    structSheet.pszIcon = MAKEINTRESOURCEA(D_INT_RESOURCE_ICONID_APPLICATION);
    structSheet.pszCaption = "設定";
    structSheet.nPages = uintPages;
    structSheet.nStartPage = 0;
    structSheet.phpage = hpropsheetpages;
    // PropertySheetA is modal: it returns when the sheet closes, after every page's apply has run.
    if (PropertySheetA(&structSheet) == 0) {
        Log_TraceSystemFailureText(__func__, __LINE__, "外部処理が異常終了しました( PropertySheet, FormatMessage=%s )",
                                   GetLastError());
    }
    // The record is saved each time the sheet closes, whether it was applied or cancelled. A
    // refusal, such as SAVE_INVALID, comes back in *pstructNotice.
    if (Config_SaveSetting(pstructNotice) != 0) {
        LOG_TRACE("ERROR（ Config_SaveSetting() ）");
        return intResult;
    }
    intResult = 0;
    return intResult;
}
