; The Windows installer: both programs under Program Files\Ormelin, a Start menu entry for
; Ormelin, the first-launch marker in the user's data folder, and an uninstaller that removes the
; programs and leaves the user's settings where they are.
;
; makensis -DVERSION=1.6 -DBIN_DIR=<folder with Kivo.exe and Ormelin.exe> -DOUT_FILE=<setup.exe>
;
; Silent install and removal: "Ormelin-Setup.exe /S", "Uninstall.exe /S".

Unicode true
Target amd64-unicode
SetCompressor /SOLID lzma
ManifestDPIAware true

!include "MUI2.nsh"
!include "x64.nsh"

!define PRODUCT "Ormelin"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${PRODUCT}"
; Ormelin writes this value when the parent turns autostart on; it names Kivo.exe in this folder.
!define RUN_KEY "Software\Microsoft\Windows\CurrentVersion\Run"
!define RUN_VALUE "KivoApp"

Name "${PRODUCT}"
OutFile "${OUT_FILE}"
InstallDir "$PROGRAMFILES64\${PRODUCT}"
RequestExecutionLevel admin
BrandingText "${PRODUCT} ${VERSION}"

VIProductVersion "${VERSION}.0.0"
VIAddVersionKey /LANG=1041 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=1041 "FileDescription" "${PRODUCT} インストーラー"
VIAddVersionKey /LANG=1041 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1041 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=1041 "LegalCopyright" "${PRODUCT}"

!define MUI_ABORTWARNING
!define MUI_FINISHPAGE_RUN "$INSTDIR\Ormelin.exe"
!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "Japanese"

; A running copy holds its file open; it is ended so the file can be replaced or removed.
!macro END_PROGRAMS
    nsExec::Exec '"$SYSDIR\taskkill.exe" /F /IM Kivo.exe'
    Pop $0
    nsExec::Exec '"$SYSDIR\taskkill.exe" /F /IM Ormelin.exe'
    Pop $0
    Sleep 500
!macroend

Function .onInit
    ${IfNot} ${RunningX64}
        MessageBox MB_ICONSTOP "このプログラムは64ビット版のWindowsが必要です。"
        Abort
    ${EndIf}
    SetRegView 64
FunctionEnd

Section "Install"
    !insertmacro END_PROGRAMS
    SetOutPath "$INSTDIR"
    File "${BIN_DIR}\Kivo.exe"
    File "${BIN_DIR}\Ormelin.exe"
    WriteUninstaller "$INSTDIR\Uninstall.exe"

    ; The Start menu entry and the marker belong to the user who runs the installer.
    SetShellVarContext current
    CreateShortcut "$SMPROGRAMS\${PRODUCT}.lnk" "$INSTDIR\Ormelin.exe"
    ; Ormelin asks for a password at its first start while this file exists.
    CreateDirectory "$LOCALAPPDATA\${PRODUCT}"
    FileOpen $0 "$LOCALAPPDATA\${PRODUCT}\first_launch_prompt.flag" w
    FileClose $0

    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "${PRODUCT}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\Ormelin.exe"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\Uninstall.exe"'
    WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\Uninstall.exe" /S'
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

Function un.onInit
    SetRegView 64
FunctionEnd

; The settings, the usage file and the password stay: a reinstall finds them as they were.
Section "Uninstall"
    !insertmacro END_PROGRAMS
    Delete "$INSTDIR\Kivo.exe"
    Delete "$INSTDIR\Ormelin.exe"
    Delete "$INSTDIR\Uninstall.exe"
    RMDir "$INSTDIR"

    SetShellVarContext current
    Delete "$SMPROGRAMS\${PRODUCT}.lnk"
    ; An autostart value naming the removed Kivo.exe would start nothing at every sign-in.
    DeleteRegValue HKCU "${RUN_KEY}" "${RUN_VALUE}"
    DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd
