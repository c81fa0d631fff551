/*
 * Turns the settings' notices that config/ reports into texts from the string table and shows them
 * through Platform_ShowMessage. ConfigNotice_Initialize and ConfigNotice_DeleteSettingFiles run
 * their config operation with a local Config_Notice and then hand it to ConfigNotice_Show, which
 * picks a caption and a text by the notice's code. File errors fill a string-table format with the
 * notice's path and the system's text for its error code. A failed load gets a detail from
 * ConfigNotice_DescribeLoadFailure, which also serves callers that want the words without a box.
 */
#include "mainwindow/confignotice.h"

#include <cstring>

#include "log/log.h"
#include "platform/platform.h"
#include "resources/resource_ids.h"
#include "text/text.h"

namespace {

// A string-table text, and a text composed of several.
constexpr size_t D_SIZE_CONFIGNOTICE_TEXT = 256;
constexpr size_t D_SIZE_CONFIGNOTICE_LONGTEXT = 1024;
// How much of a refused value the load error shows; a longer one is cut and marked.
constexpr size_t D_SIZE_CONFIGNOTICE_SHOWN_VALUE = 64;
// charShown holds 64 bytes of the value, this 3-byte mark and the NUL: 64 + 3 + 1 = 68, which is
// the 4 added to its size.
constexpr const char *D_PCHAR_CONFIGNOTICE_CUT_MARK = "...";

// A string-table text into the buffer; traced and empty when there is none.
void ConfigNotice_LoadString(unsigned int uintId, char *pcharText, size_t sizeText) {
    if (Platform_LoadString(uintId, pcharText, sizeText) != 0) {
        LOG_TRACEF("LoadString 異常終了(ID=%u)", uintId);
        pcharText[0] = '\0';
    }
}

// Shows a text under a caption from the string table.
void ConfigNotice_ShowText(unsigned int uintCaptionId, const char *pcharText, long longIcon) {
    char charCaption[D_SIZE_CONFIGNOTICE_TEXT];
    // A caption that fails to load is empty, and the box is still shown.
    ConfigNotice_LoadString(uintCaptionId, charCaption, sizeof(charCaption));
    Platform_ShowMessage(charCaption, pcharText, longIcon);
}

// Shows a caption and a text from the string table.
void ConfigNotice_ShowTexts(unsigned int uintCaptionId, unsigned int uintTextId, long longIcon) {
    char charText[D_SIZE_CONFIGNOTICE_TEXT];
    ConfigNotice_LoadString(uintTextId, charText, sizeof(charText));
    ConfigNotice_ShowText(uintCaptionId, charText, longIcon);
}

// Shows a string-table format filled with the notice's path and the system's text for its error code.
void ConfigNotice_ShowFileError(unsigned int uintCaptionId, unsigned int uintFormatId,
                                const Config_Notice *pstructNotice) {
    char charFormat[D_SIZE_CONFIGNOTICE_TEXT];
    char charSystem[D_SIZE_CONFIGNOTICE_TEXT];
    char charText[D_SIZE_CONFIGNOTICE_LONGTEXT];
    ConfigNotice_LoadString(uintFormatId, charFormat, sizeof(charFormat));
    Platform_GetErrorText(pstructNotice->ulongError, charSystem, sizeof(charSystem));
    // The format's fields are filled in order: the path first, then the system's text.
    Text_Format(charText, sizeof(charText), charFormat, pstructNotice->charPath, charSystem);
    ConfigNotice_ShowText(uintCaptionId, charText, D_LONG_PLATFORM_NOTICE_ERROR);
}

// The load error's box: the text of the string table, and below it the key and the value that failed.
void ConfigNotice_ShowLoadFailure(const Config_Notice *pstructNotice) {
    char charText[D_SIZE_CONFIGNOTICE_LONGTEXT];
    char charDetail[D_SIZE_CONFIGNOTICE_LONGTEXT];
    ConfigNotice_LoadString(D_INT_RESOURCE_STRINGID_LOADERROR_TEXT, charText, sizeof(charText));
    // The detail is appended only when a description exists, after a blank line. Text_Append is
    // bounded by the buffer, so a long detail is cut rather than overflowing.
    if (ConfigNotice_DescribeLoadFailure(pstructNotice, charDetail, sizeof(charDetail)) == 0) {
        Text_Append(charText, sizeof(charText), "\n\n");
        Text_Append(charText, sizeof(charText), charDetail);
    }
    ConfigNotice_ShowText(D_INT_RESOURCE_STRINGID_LOADERROR_CAPTION, charText, D_LONG_PLATFORM_NOTICE_INFORMATION);
}

}  // namespace

void ConfigNotice_Show(const Config_Notice *pstructNotice) {
    // The "created anew" box comes before the box for the code, so one call can show two boxes.
    if (pstructNotice->longCreated != 0) {
        ConfigNotice_ShowTexts(D_INT_RESOURCE_STRINGID_NOTFOUND_CAPTION, D_INT_RESOURCE_STRINGID_NOTFOUND_TEXT,
                               D_LONG_PLATFORM_NOTICE_INFORMATION);
    }
    // Codes not listed here, NONE among them, show nothing beyond the box above.
    switch (pstructNotice->longCode) {
    case D_LONG_CONFIG_NOTICE_LOAD_FAILED:
        ConfigNotice_ShowLoadFailure(pstructNotice);
        break;
    case D_LONG_CONFIG_NOTICE_CREATE_FAILED:
        ConfigNotice_ShowFileError(D_INT_RESOURCE_STRINGID_LOADERROR_CAPTION, D_INT_RESOURCE_STRINGID_CREATEERROR_TEXT,
                                   pstructNotice);
        break;
    case D_LONG_CONFIG_NOTICE_SAVE_INVALID:
        ConfigNotice_ShowTexts(D_INT_RESOURCE_STRINGID_SAVEERROR_CAPTION, D_INT_RESOURCE_STRINGID_SAVEINVALID_TEXT,
                               D_LONG_PLATFORM_NOTICE_ERROR);
        break;
    case D_LONG_CONFIG_NOTICE_SAVE_UNWRITABLE:
        ConfigNotice_ShowTexts(D_INT_RESOURCE_STRINGID_SAVEERROR_CAPTION, D_INT_RESOURCE_STRINGID_SAVEERROR_TEXT,
                               D_LONG_PLATFORM_NOTICE_ERROR);
        break;
    case D_LONG_CONFIG_NOTICE_DELETED:
        ConfigNotice_ShowTexts(D_INT_RESOURCE_STRINGID_DELETED_CAPTION, D_INT_RESOURCE_STRINGID_DELETED_TEXT,
                               D_LONG_PLATFORM_NOTICE_INFORMATION);
        break;
    case D_LONG_CONFIG_NOTICE_NOTHING_TO_DELETE:
        ConfigNotice_ShowTexts(D_INT_RESOURCE_STRINGID_DELETED_CAPTION, D_INT_RESOURCE_STRINGID_NOTHINGTODELETE_TEXT,
                               D_LONG_PLATFORM_NOTICE_INFORMATION);
        break;
    case D_LONG_CONFIG_NOTICE_DELETE_FAILED:
        ConfigNotice_ShowFileError(D_INT_RESOURCE_STRINGID_DELETED_CAPTION, D_INT_RESOURCE_STRINGID_DELETEERROR_TEXT,
                                   pstructNotice);
        break;
    default:
        break;
    }
}

int ConfigNotice_DescribeLoadFailure(const Config_Notice *pstructNotice, char *pcharText, size_t sizeText) {
    // With no room at all, nothing is written; otherwise the text is emptied first, so every -1
    // below leaves an empty string.
    if (sizeText == 0) return -1;
    pcharText[0] = '\0';
    const Config_Key *pstructKey = pstructNotice->pstructKey;
    if (pstructNotice->longCode != D_LONG_CONFIG_NOTICE_LOAD_FAILED || pstructKey == nullptr) return -1;
    char charFormat[D_SIZE_CONFIGNOTICE_TEXT];
    char charRule[D_SIZE_CONFIGNOTICE_TEXT];
    // The rule's text is loaded on every path but used only in the password and value branches.
    ConfigNotice_LoadString(pstructKey->uintRuleText, charRule, sizeof(charRule));
    // A missing key has no value to show, so only its section and key are given.
    if (pstructNotice->longMissing != 0) {
        ConfigNotice_LoadString(D_INT_RESOURCE_STRINGID_LOADERROR_MISSING, charFormat, sizeof(charFormat));
        Text_Format(pcharText, sizeText, charFormat, pstructKey->pcharSection, pstructKey->pcharKey);
    } else if (pstructKey->longKind == D_LONG_CONFIG_KIND_PASSWORD) {
        // The password is shown by its length only.
        ConfigNotice_LoadString(D_INT_RESOURCE_STRINGID_LOADERROR_PASSWORD, charFormat, sizeof(charFormat));
        // Only strlen of the value reaches the text, never its bytes.
        Text_Format(pcharText, sizeText, charFormat, pstructKey->pcharSection, pstructKey->pcharKey,
                    static_cast<long>(strlen(pstructNotice->charValue)), charRule);
    } else {
        // A long value is shown by its beginning.
        char charShown[D_SIZE_CONFIGNOTICE_SHOWN_VALUE + 4];
        // The copy is bounded to 65 bytes, which is 64 characters and the NUL; a nonzero result
        // marks the value as cut. For example, a 100-byte value keeps its first 64 bytes and ends
        // with "...".
        if (Text_Format(charShown, D_SIZE_CONFIGNOTICE_SHOWN_VALUE + 1, "%s", pstructNotice->charValue) != 0) {
            Text_Append(charShown, sizeof(charShown), D_PCHAR_CONFIGNOTICE_CUT_MARK);
        }
        ConfigNotice_LoadString(D_INT_RESOURCE_STRINGID_LOADERROR_VALUE, charFormat, sizeof(charFormat));
        Text_Format(pcharText, sizeText, charFormat, pstructKey->pcharSection, pstructKey->pcharKey, charShown,
                    charRule);
    }
    return 0;
}

int ConfigNotice_DescribeLastLoadFailure(char *pcharText, size_t sizeText) {
    Config_Notice structNotice;
    // The last load's failure is copied into a local notice and described like any other.
    Config_GetLoadFailure(&structNotice);
    return ConfigNotice_DescribeLoadFailure(&structNotice, pcharText, sizeText);
}

int ConfigNotice_Initialize(void) {
    Config_Notice structNotice;
    // The notice is shown whatever the result, since a success can still carry the "created anew"
    // notice. The result is passed back unchanged.
    int intResult = Config_Initialize(&structNotice);
    ConfigNotice_Show(&structNotice);
    return intResult;
}

int ConfigNotice_DeleteSettingFiles(void) {
    Config_Notice structNotice;
    // As above, the delete's outcome, whether deleted, nothing to delete or failed, is shown
    // before its result is returned.
    int intResult = Config_DeleteSettingFiles(&structNotice);
    ConfigNotice_Show(&structNotice);
    return intResult;
}
