; The per-user installer of the Windows program (NSIS 3, built by the Windows build's target
; `sorvane_installer`). It needs no administrator rights: the program goes into
; %LOCALAPPDATA%\Programs\Sorvane, a folder the user can write, so that config.ini and the logs live
; beside the executable as the program expects.
;
; makensis -INPUTCHARSET UTF8 is given these on its command line:
;   SORVANE_VERSION_NSH  the generated names and version (installer/version.nsh.in)
;   SORVANE_EXE, SORVANE_HELP, SORVANE_ICON  the files to install and the icon
;   SORVANE_OUTFILE  the installer to write
;
; Command line of the installer: /S installs silently; /STARTUP also chooses "Windows の起動時に開始";
; /D=FOLDER (last) installs elsewhere. The uninstaller takes /S too (the log files are then kept).

; The program is a 64-bit executable; so is its installer.
Target amd64-unicode
ManifestDPIAware true
RequestExecutionLevel user
SetCompressor /SOLID lzma

!include "MUI2.nsh"
!include "FileFunc.nsh"
!include "LogicLib.nsh"
!include "Sections.nsh"
!include "WinMessages.nsh"
!include "${SORVANE_VERSION_NSH}"

; The running program is found by its main window's title and class, which other processes rely on (the
; program's QuitApplication finds it the same way); the options are the program's own.
!define SORVANE_MAINWINDOW "Sorvane - MainWindow"
!define SORVANE_UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Sorvane"
!define SORVANE_SHORTCUT "Sorvane.lnk"
; How long the installer waits for a running program to end, in tenths of a second.
!define SORVANE_WAIT_TENTHS 150

Name "${SORVANE_PRODUCT}"
OutFile "${SORVANE_OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\Sorvane"
; Installing again goes where the earlier installation went.
InstallDirRegKey HKCU "${SORVANE_UNINSTALL_KEY}" "InstallLocation"
BrandingText "${SORVANE_PRODUCT} ${SORVANE_VERSION}"
ShowInstDetails show
ShowUninstDetails show

!define MUI_ICON "${SORVANE_ICON}"
!define MUI_UNICON "${SORVANE_ICON}"
!define MUI_ABORTWARNING
!define MUI_COMPONENTSPAGE_NODESC
!define MUI_FINISHPAGE_RUN "$INSTDIR\sorvane.exe"

!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_COMPONENTS
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "Japanese"

VIProductVersion "${SORVANE_VERSION}"
VIAddVersionKey /LANG=${LANG_JAPANESE} "ProductName" "${SORVANE_PRODUCT}"
VIAddVersionKey /LANG=${LANG_JAPANESE} "ProductVersion" "${SORVANE_VERSION}"
VIAddVersionKey /LANG=${LANG_JAPANESE} "FileVersion" "${SORVANE_VERSION}"
VIAddVersionKey /LANG=${LANG_JAPANESE} "FileDescription" "${SORVANE_PRODUCT} セットアップ"
VIAddVersionKey /LANG=${LANG_JAPANESE} "CompanyName" "${SORVANE_PUBLISHER}"
VIAddVersionKey /LANG=${LANG_JAPANESE} "LegalCopyright" "${SORVANE_COPYRIGHT}"

; Ends a running program and waits until its executable can be replaced or deleted. The program in the
; installation folder is asked with its own option "QuitApplication"; a program started from elsewhere
; gets the same request (WM_CLOSE to its main window) directly.
!macro SORVANE_END_RUNNING_PROGRAM PREFIX
Function ${PREFIX}EndRunningProgram
  FindWindow $0 "${SORVANE_MAINWINDOW}" "${SORVANE_MAINWINDOW}"
  ${If} $0 == 0
    Return
  ${EndIf}
  DetailPrint "実行中の Sorvane を終了しています..."
  ${If} ${FileExists} "$INSTDIR\sorvane.exe"
    ExecWait '"$INSTDIR\sorvane.exe" QuitApplication'
  ${Else}
    SendMessage $0 ${WM_CLOSE} 0 0 /TIMEOUT=5000
  ${EndIf}
  StrCpy $1 0
  ${Do}
    FindWindow $0 "${SORVANE_MAINWINDOW}" "${SORVANE_MAINWINDOW}"
    ${If} $0 == 0
      ${Break}
    ${EndIf}
    IntOp $1 $1 + 1
    Sleep 100
  ${LoopUntil} $1 >= ${SORVANE_WAIT_TENTHS}
  ; The process ends right after its window; until then its executable cannot be opened for writing.
  StrCpy $1 0
  ${DoWhile} ${FileExists} "$INSTDIR\sorvane.exe"
    ClearErrors
    FileOpen $2 "$INSTDIR\sorvane.exe" a
    ${IfNot} ${Errors}
      FileClose $2
      ${Break}
    ${EndIf}
    IntOp $1 $1 + 1
    ${If} $1 >= ${SORVANE_WAIT_TENTHS}
      ${Break}
    ${EndIf}
    Sleep 100
  ${Loop}
FunctionEnd
!macroend
!insertmacro SORVANE_END_RUNNING_PROGRAM ""
!insertmacro SORVANE_END_RUNNING_PROGRAM "un."

Section "Sorvane 本体" SecProgram
  SectionIn RO
  SetShellVarContext current
  Call EndRunningProgram
  SetOutPath "$INSTDIR"
  ; config.ini and the logs are the program's own: an installation over an existing one leaves them.
  File "/oname=sorvane.exe" "${SORVANE_EXE}"
  File "/oname=SorvaneHelp.chm" "${SORVANE_HELP}"
  WriteUninstaller "$INSTDIR\uninstall.exe"
  CreateShortcut "$SMPROGRAMS\${SORVANE_SHORTCUT}" "$INSTDIR\sorvane.exe" "" "$INSTDIR\sorvane.exe" 0 \
    SW_SHOWNORMAL "" "${SORVANE_DESCRIPTION}"
  ; The startup shortcut exists exactly when the choice below is made.
  Delete "$SMSTARTUP\${SORVANE_SHORTCUT}"

  WriteRegStr HKCU "${SORVANE_UNINSTALL_KEY}" "DisplayName" "${SORVANE_PRODUCT}"
  WriteRegStr HKCU "${SORVANE_UNINSTALL_KEY}" "DisplayVersion" "${SORVANE_VERSION}"
  WriteRegStr HKCU "${SORVANE_UNINSTALL_KEY}" "Publisher" "${SORVANE_PUBLISHER}"
  WriteRegStr HKCU "${SORVANE_UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\sorvane.exe,0"
  WriteRegStr HKCU "${SORVANE_UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${SORVANE_UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${SORVANE_UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${SORVANE_UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${SORVANE_UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD HKCU "${SORVANE_UNINSTALL_KEY}" "EstimatedSize" $0
SectionEnd

Section /o "Windows の起動時に開始" SecStartup
  SetShellVarContext current
  CreateShortcut "$SMSTARTUP\${SORVANE_SHORTCUT}" "$INSTDIR\sorvane.exe" "" "$INSTDIR\sorvane.exe" 0 \
    SW_SHOWNORMAL "" "${SORVANE_DESCRIPTION}"
SectionEnd

; The startup choice is kept from an earlier installation, and /STARTUP makes it on the command line.
Function .onInit
  SetShellVarContext current
  ${GetParameters} $0
  ClearErrors
  ${GetOptions} $0 "/STARTUP" $1
  ${IfNot} ${Errors}
  ${OrIf} ${FileExists} "$SMSTARTUP\${SORVANE_SHORTCUT}"
    !insertmacro SelectSection ${SecStartup}
  ${EndIf}
FunctionEnd

Section "Uninstall"
  SetShellVarContext current
  Call un.EndRunningProgram
  ; The program's own option deletes its settings file and tells the user so in a box; a silent
  ; uninstallation has nobody to press its button and deletes the file itself.
  ${If} ${Silent}
    Delete "$INSTDIR\config.ini"
  ${ElseIf} ${FileExists} "$INSTDIR\config.ini"
  ${AndIf} ${FileExists} "$INSTDIR\sorvane.exe"
    ExecWait '"$INSTDIR\sorvane.exe" DeleteSettingFiles'
  ${EndIf}
  Delete "$INSTDIR\access.key"
  Delete "$INSTDIR\sorvane.exe"
  Delete "$INSTDIR\SorvaneHelp.chm"
  Delete "$INSTDIR\uninstall.exe"
  Delete "$SMPROGRAMS\${SORVANE_SHORTCUT}"
  Delete "$SMSTARTUP\${SORVANE_SHORTCUT}"
  DeleteRegKey HKCU "${SORVANE_UNINSTALL_KEY}"
  MessageBox MB_YESNO|MB_ICONQUESTION "ログファイル（*.log、*.access）を残しますか？$\r$\n「いいえ」を選ぶとログファイルも削除します。" \
    /SD IDYES IDYES keep_logs
    Delete "$INSTDIR\*.log"
    Delete "$INSTDIR\*.access"
  keep_logs:
  ; The folder goes when nothing is left in it.
  RMDir "$INSTDIR"
SectionEnd
