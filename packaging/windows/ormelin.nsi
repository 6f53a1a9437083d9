; The Windows installer: both programs, Kivo's guard and the system service under Program
; Files\Ormelin, the scheduled task that runs the guard, the service registered to start with
; Windows and its store in ProgramData, Kivo's source in the event log, a Start menu entry for
; Ormelin, the first-launch marker in the user's data folder, and an uninstaller that removes the
; programs, the task, the service and the source, leaves the settings where they are and asks
; whether to keep the service's store (kept unless the administrator says otherwise).
;
; makensis -DVERSION=1.6 -DBIN_DIR=<folder with Kivo.exe, Ormelin.exe, KivoGuard.exe,
;          OrmelinService.exe and OrmelinProtect.exe>
;          -DOUT_FILE=<setup.exe> -DICON_FILE=<the shield as .ico>
;
; Silent install and removal: "Ormelin-Setup.exe /S", "Uninstall.exe /S".

Unicode true
Target amd64-unicode
SetCompressor /SOLID lzma
ManifestDPIAware true

!include "MUI2.nsh"
!include "WordFunc.nsh"
!include "x64.nsh"

!define PRODUCT "Ormelin"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${PRODUCT}"
; Ormelin writes this value when the parent turns autostart on; it names Kivo.exe in this folder.
!define RUN_KEY "Software\Microsoft\Windows\CurrentVersion\Run"
!define RUN_VALUE "KivoApp"
; Kivo notes each of its runs in the Application event log under this source, beyond the reach
; of a child who deletes its history file. Event Viewer shows a note with the message of its id
; from the source's message file: Kivo.exe carries a message table of its own for that, whose
; text shows all three insertion strings (boot, log-in session, "start" or "end") in our words.
; The generic message files of Windows (.NET's EventLogMessages.dll) show only the first.
!define EVENT_SOURCE_KEY "SYSTEM\CurrentControlSet\Services\EventLog\Application\Kivo"
; The task that runs KivoGuard.exe at every log-on and every minute for each signed-in user; its
; definition is kept beside the programs.
!define GUARD_TASK "Ormelin KivoGuard"
!define GUARD_TASK_FILE "KivoGuard.xml"
; The system service, run as LocalSystem from the start of Windows. Its store is a folder of
; ProgramData that only the system and administrators may enter, with this access list (the
; service's own, which makes the folder itself when it is missing and sets aside any folder there
; that it did not make).
!define SERVICE "OrmelinService"
!define STORE_FOLDER "Ormelin"
!define STORE_SDDL "O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)"
; Beside the store, the read-only copies of protected accounts' rules: the system's too, and
; signed-in users may only pass through it to the one file each may read.
!define COPIES_FOLDER "Ormelin-accounts"
!define COPIES_SDDL "O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;;0x100020;;;AU)"
!define SERVICE_DISPLAY "Ormelin サービス"
!define SERVICE_DESCRIPTION "保護されたアカウントの利用制限を、ユーザーが変更できない場所に保ちます。"
!define SERVICE_KEY "SYSTEM\CurrentControlSet\Services\${SERVICE}"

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

; The shield on the installer, the uninstaller, the Start menu entry and in "アプリと機能".
!define MUI_ICON "${ICON_FILE}"
!define MUI_UNICON "${ICON_FILE}"
!define MUI_ABORTWARNING
!define MUI_FINISHPAGE_RUN "$INSTDIR\Ormelin.exe"
!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "Japanese"

; A running copy holds its file open; it is ended so the file can be replaced or removed. The
; guard's task goes first, or the guard would start Kivo.exe again while it is being replaced.
; The service is asked to stop and given a few seconds; a copy that does not is ended too.
!macro END_PROGRAMS
    ReadRegStr $0 HKLM "${SERVICE_KEY}" "ImagePath"
    ${If} $0 != ""
        nsExec::Exec '"$SYSDIR\sc.exe" stop ${SERVICE}'
        Pop $0
        Sleep 3000
    ${EndIf}
    nsExec::Exec '"$SYSDIR\taskkill.exe" /F /IM OrmelinService.exe'
    Pop $0
    nsExec::Exec '"$SYSDIR\schtasks.exe" /Delete /TN "${GUARD_TASK}" /F'
    Pop $0
    nsExec::Exec '"$SYSDIR\taskkill.exe" /F /IM KivoGuard.exe'
    Pop $0
    nsExec::Exec '"$SYSDIR\taskkill.exe" /F /IM Kivo.exe'
    Pop $0
    nsExec::Exec '"$SYSDIR\taskkill.exe" /F /IM Ormelin.exe'
    Pop $0
    Sleep 500
!macroend

; The task's definition in the schema of Task Scheduler 1.2, as UTF-16 with its byte-order mark
; (what schtasks reads). Its principal is the Users group, so the task runs for every signed-in
; member in that user's own session with that user's token and rights (group activation: no
; password, no elevation); its triggers are any user's log-on and a repetition every minute
; without end. A run still going when the next is due is not doubled. It runs on battery too,
; and a run longer than five minutes is ended. Only the system and administrators may change or
; delete it; users may read and run it.
Function WriteGuardTask
    ; The install folder may hold "&", which XML takes as the start of an entity.
    ${WordReplace} "$INSTDIR" "&" "&amp;" "+" $R1
    FileOpen $0 "$INSTDIR\${GUARD_TASK_FILE}" w
    FileWriteWord $0 0xFEFF
    FileWriteUTF16LE $0 '<?xml version="1.0" encoding="UTF-16"?>$\r$\n'
    FileWriteUTF16LE $0 '<Task version="1.2" xmlns="http://schemas.microsoft.com/windows/2004/02/mit/task">$\r$\n'
    FileWriteUTF16LE $0 '  <RegistrationInfo>$\r$\n'
    FileWriteUTF16LE $0 '    <Author>${PRODUCT}</Author>$\r$\n'
    FileWriteUTF16LE $0 '    <Description>Kivoが終了されても、サインイン中のユーザーのために1分以内にもう一度起動します。</Description>$\r$\n'
    FileWriteUTF16LE $0 '    <SecurityDescriptor>D:P(A;;FA;;;SY)(A;;FA;;;BA)(A;;FRFX;;;BU)</SecurityDescriptor>$\r$\n'
    FileWriteUTF16LE $0 '  </RegistrationInfo>$\r$\n'
    FileWriteUTF16LE $0 '  <Triggers>$\r$\n'
    FileWriteUTF16LE $0 '    <LogonTrigger>$\r$\n'
    FileWriteUTF16LE $0 '      <Enabled>true</Enabled>$\r$\n'
    FileWriteUTF16LE $0 '    </LogonTrigger>$\r$\n'
    FileWriteUTF16LE $0 '    <TimeTrigger>$\r$\n'
    FileWriteUTF16LE $0 '      <Enabled>true</Enabled>$\r$\n'
    FileWriteUTF16LE $0 '      <StartBoundary>2000-01-01T00:00:00</StartBoundary>$\r$\n'
    FileWriteUTF16LE $0 '      <Repetition>$\r$\n'
    FileWriteUTF16LE $0 '        <Interval>PT1M</Interval>$\r$\n'
    FileWriteUTF16LE $0 '        <StopAtDurationEnd>false</StopAtDurationEnd>$\r$\n'
    FileWriteUTF16LE $0 '      </Repetition>$\r$\n'
    FileWriteUTF16LE $0 '    </TimeTrigger>$\r$\n'
    FileWriteUTF16LE $0 '  </Triggers>$\r$\n'
    FileWriteUTF16LE $0 '  <Principals>$\r$\n'
    FileWriteUTF16LE $0 '    <Principal id="Users">$\r$\n'
    FileWriteUTF16LE $0 '      <GroupId>S-1-5-32-545</GroupId>$\r$\n'
    FileWriteUTF16LE $0 '      <RunLevel>LeastPrivilege</RunLevel>$\r$\n'
    FileWriteUTF16LE $0 '    </Principal>$\r$\n'
    FileWriteUTF16LE $0 '  </Principals>$\r$\n'
    FileWriteUTF16LE $0 '  <Settings>$\r$\n'
    FileWriteUTF16LE $0 '    <MultipleInstancesPolicy>IgnoreNew</MultipleInstancesPolicy>$\r$\n'
    FileWriteUTF16LE $0 '    <DisallowStartIfOnBatteries>false</DisallowStartIfOnBatteries>$\r$\n'
    FileWriteUTF16LE $0 '    <StopIfGoingOnBatteries>false</StopIfGoingOnBatteries>$\r$\n'
    FileWriteUTF16LE $0 '    <AllowHardTerminate>true</AllowHardTerminate>$\r$\n'
    FileWriteUTF16LE $0 '    <StartWhenAvailable>false</StartWhenAvailable>$\r$\n'
    FileWriteUTF16LE $0 '    <RunOnlyIfNetworkAvailable>false</RunOnlyIfNetworkAvailable>$\r$\n'
    FileWriteUTF16LE $0 '    <IdleSettings>$\r$\n'
    FileWriteUTF16LE $0 '      <StopOnIdleEnd>false</StopOnIdleEnd>$\r$\n'
    FileWriteUTF16LE $0 '      <RestartOnIdle>false</RestartOnIdle>$\r$\n'
    FileWriteUTF16LE $0 '    </IdleSettings>$\r$\n'
    FileWriteUTF16LE $0 '    <AllowStartOnDemand>true</AllowStartOnDemand>$\r$\n'
    FileWriteUTF16LE $0 '    <Enabled>true</Enabled>$\r$\n'
    FileWriteUTF16LE $0 '    <Hidden>false</Hidden>$\r$\n'
    FileWriteUTF16LE $0 '    <RunOnlyIfIdle>false</RunOnlyIfIdle>$\r$\n'
    FileWriteUTF16LE $0 '    <WakeToRun>false</WakeToRun>$\r$\n'
    FileWriteUTF16LE $0 '    <ExecutionTimeLimit>PT5M</ExecutionTimeLimit>$\r$\n'
    FileWriteUTF16LE $0 '    <Priority>7</Priority>$\r$\n'
    FileWriteUTF16LE $0 '  </Settings>$\r$\n'
    FileWriteUTF16LE $0 '  <Actions Context="Users">$\r$\n'
    FileWriteUTF16LE $0 '    <Exec>$\r$\n'
    FileWriteUTF16LE $0 '      <Command>"$R1\KivoGuard.exe"</Command>$\r$\n'
    FileWriteUTF16LE $0 '    </Exec>$\r$\n'
    FileWriteUTF16LE $0 '  </Actions>$\r$\n'
    FileWriteUTF16LE $0 '</Task>$\r$\n'
    FileClose $0
FunctionEnd

; Registers the service with the service control manager (or gives an earlier installation's
; registration this folder's program), starts it and waits until it runs. The manager's own
; calls are used rather than sc.exe, whose exit codes differ between Windows and Wine. Leaves ""
; on the stack when the service runs, or what went wrong.
Function RegisterService
    StrCpy $R1 '"$INSTDIR\OrmelinService.exe"'
    ; SC_MANAGER_ALL_ACCESS
    System::Call 'advapi32::OpenSCManagerW(p 0, p 0, i 0xF003F) p .r5 ?e'
    Pop $0
    ${If} $5 == 0
        Push "OpenSCManager $0"
        Return
    ${EndIf}
    ; SERVICE_ALL_ACCESS, its own process, started with Windows, errors logged, as LocalSystem.
    System::Call 'advapi32::CreateServiceW(p r5, w "${SERVICE}", w "${SERVICE_DISPLAY}", i 0xF01FF, i 0x10, i 2, i 1, w R1, p 0, p 0, p 0, p 0, p 0) p .r6 ?e'
    Pop $0
    ${If} $6 == 0
    ${AndIf} $0 == 1073
        ; ERROR_SERVICE_EXISTS: an earlier installation's, pointed at this folder.
        System::Call 'advapi32::OpenServiceW(p r5, w "${SERVICE}", i 0xF01FF) p .r6 ?e'
        Pop $0
        ${If} $6 != 0
            System::Call 'advapi32::ChangeServiceConfigW(p r6, i 0x10, i 2, i 1, w R1, p 0, p 0, p 0, w "LocalSystem", p 0, w "${SERVICE_DISPLAY}") i .r1 ?e'
            Pop $0
            ${If} $1 == 0
                System::Call 'advapi32::CloseServiceHandle(p r6)'
                StrCpy $6 0
            ${EndIf}
        ${EndIf}
    ${EndIf}
    ${If} $6 == 0
        System::Call 'advapi32::CloseServiceHandle(p r5)'
        Push "CreateService $0"
        Return
    ${EndIf}
    ; A service already running (an upgrade that could not stop it) answers 1056, and is fine.
    System::Call 'advapi32::StartServiceW(p r6, i 0, p 0) i .r1 ?e'
    Pop $0
    ${If} $1 == 0
    ${AndIf} $0 != 1056
        System::Call 'advapi32::CloseServiceHandle(p r6)'
        System::Call 'advapi32::CloseServiceHandle(p r5)'
        Push "StartService $0"
        Return
    ${EndIf}
    ; SERVICE_STATUS: its second field is the state, 4 when running. Up to 30 seconds.
    System::Call '*(i, i, i, i, i, i, i) p .r7'
    StrCpy $2 0
    StrCpy $8 0
    ${Do}
        System::Call 'advapi32::QueryServiceStatus(p r6, p r7) i .r1'
        System::Call '*$7(i, i .r8)'
        ${If} $8 == 4
        ${OrIf} $2 >= 60
            ${Break}
        ${EndIf}
        Sleep 500
        IntOp $2 $2 + 1
    ${Loop}
    System::Free $7
    System::Call 'advapi32::CloseServiceHandle(p r6)'
    System::Call 'advapi32::CloseServiceHandle(p r5)'
    ${If} $8 != 4
        Push "state $8"
        Return
    ${EndIf}
    Push ""
FunctionEnd

; Makes a folder (on the stack's top) with an access list (below it, as SDDL) from its making
; on, so that it is never open to more than the list says.
Function MakeSystemsFolder
    Exch $R2
    Exch
    Exch $R3
    System::Call 'advapi32::ConvertStringSecurityDescriptorToSecurityDescriptorW(w R3, i 1, *p .r1, p 0) i .r0'
    ${If} $0 != 0
        ; SECURITY_ATTRIBUTES of 64-bit Windows: length, padding, the descriptor, not inherited.
        System::Call '*(i 24, i 0, p r1, i 0, i 0) p .r2'
        System::Call 'kernel32::CreateDirectoryW(w R2, p r2) i .r0'
        System::Free $2
        System::Call 'kernel32::LocalFree(p r1)'
    ${EndIf}
    Pop $R3
    Pop $R2
FunctionEnd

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
    File "${BIN_DIR}\KivoGuard.exe"
    File "${BIN_DIR}\OrmelinService.exe"
    ; The helper that UAC starts when an administrator protects an account or ends its protection.
    File "${BIN_DIR}\OrmelinProtect.exe"
    WriteUninstaller "$INSTDIR\Uninstall.exe"

    ; Without its task the guard never runs: a failure to register it fails the installation.
    Call WriteGuardTask
    nsExec::ExecToLog '"$SYSDIR\schtasks.exe" /Create /TN "${GUARD_TASK}" /XML "$INSTDIR\${GUARD_TASK_FILE}" /F'
    Pop $0
    ${If} $0 != 0
        MessageBox MB_ICONSTOP "Kivoを見守るタスクを登録できませんでした（schtasks: $0）。" /SD IDOK
        Abort
    ${EndIf}

    ; The service's store and the folder of the copies, made here with the service's own access
    ; lists so that no user can make them first between now and the service's start. A folder
    ; already there is left to the service, which keeps it only if it is the system's own.
    SetShellVarContext all
    Push "${STORE_SDDL}"
    Push "$APPDATA\${STORE_FOLDER}"
    Call MakeSystemsFolder
    Push "${COPIES_SDDL}"
    Push "$APPDATA\${COPIES_FOLDER}"
    Call MakeSystemsFolder

    ; Without its service no protected account is protected: a failure to register or start it
    ; fails the installation.
    Call RegisterService
    Pop $0
    ${If} $0 != ""
        MessageBox MB_ICONSTOP "Ormelinのサービスを開始できませんでした（$0）。" /SD IDOK
        Abort
    ${EndIf}
    nsExec::ExecToLog '"$SYSDIR\sc.exe" description ${SERVICE} "${SERVICE_DESCRIPTION}"'
    Pop $0
    ; Ended by whatever means, it is started again: at once twice, then after a minute.
    nsExec::ExecToLog '"$SYSDIR\sc.exe" failure ${SERVICE} reset= 86400 actions= restart/1000/restart/1000/restart/60000'
    Pop $0

    ; The Start menu entry and the marker belong to the user who runs the installer.
    SetShellVarContext current
    CreateShortcut "$SMPROGRAMS\${PRODUCT}.lnk" "$INSTDIR\Ormelin.exe" "" "$INSTDIR\Ormelin.exe" 0
    ; Ormelin asks for a password at its first start while this file exists.
    CreateDirectory "$LOCALAPPDATA\${PRODUCT}"
    FileOpen $0 "$LOCALAPPDATA\${PRODUCT}\first_launch_prompt.flag" w
    FileClose $0

    ; Kivo's source in the event log, its messages in Kivo.exe. TypesSupported 7: error, warning
    ; and information, the types a classic event source declares.
    WriteRegExpandStr HKLM "${EVENT_SOURCE_KEY}" "EventMessageFile" "$INSTDIR\Kivo.exe"
    WriteRegDWORD HKLM "${EVENT_SOURCE_KEY}" "TypesSupported" 7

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
    Delete "$INSTDIR\KivoGuard.exe"
    ; The service was stopped above; once removed from the service control manager it never
    ; starts again. Its store and the accounts' copies in ProgramData stay unless the
    ; administrator asks to remove them, like the user's settings: a reinstall finds the
    ; protected accounts as they were, and a Kivo started meanwhile still finds the rules it must
    ; keep. A silent removal keeps them.
    nsExec::ExecToLog '"$SYSDIR\sc.exe" delete ${SERVICE}'
    Pop $0
    Delete "$INSTDIR\OrmelinService.exe"
    Delete "$INSTDIR\OrmelinProtect.exe"
    MessageBox MB_YESNO|MB_ICONQUESTION|MB_DEFBUTTON1 "保護されたアカウントの設定と記録を残しますか？$\n$\n「はい」を選ぶと、再インストールしたときに保護されたアカウントがそのまま戻ります。" /SD IDYES IDYES keep_store
        SetShellVarContext all
        RMDir /r "$APPDATA\${STORE_FOLDER}"
        RMDir /r "$APPDATA\${COPIES_FOLDER}"
    keep_store:
    Delete "$INSTDIR\${GUARD_TASK_FILE}"
    Delete "$INSTDIR\Uninstall.exe"
    RMDir "$INSTDIR"

    SetShellVarContext current
    Delete "$SMPROGRAMS\${PRODUCT}.lnk"
    ; An autostart value naming the removed Kivo.exe would start nothing at every sign-in.
    DeleteRegValue HKCU "${RUN_KEY}" "${RUN_VALUE}"
    ; The notes already in the event log stay; Event Viewer no longer finds their message.
    DeleteRegKey HKLM "${EVENT_SOURCE_KEY}"
    DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd
