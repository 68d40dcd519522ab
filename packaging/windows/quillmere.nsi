; Quillmere's Windows installer: per-machine, into Program Files\Quillmere, with a Start-menu
; shortcut, an Add/Remove Programs entry and an uninstaller. Made by makensis from the Windows
; build; the build passes VERSION, STAGE (the files to carry), ICON, OUT and SERVICE_HOST (the
; built-in service) on the command line.
Unicode true
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel admin
ManifestDPIAware true
ManifestSupportedOS {8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}

!include "LogicLib.nsh"
!include "FileFunc.nsh"
!include "nsDialogs.nsh"
!include "StrFunc.nsh"
${StrLoc}

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Quillmere"
!define WEBVIEW2_CLIENT "Microsoft\EdgeUpdate\Clients\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}"
!define TUNNEL_SERVICE "WireGuardTunnel$$Quillmere"
; The program's own key: where the service chosen at install is kept, writable by administrators
; only (HKLM\Software's own rights), read by the program at start.
!define PROGRAM_KEY "Software\Quillmere"
!define BUILT_IN_SERVICE "${SERVICE_HOST}"

Name "Quillmere"
OutFile "${OUT}"
Icon "${ICON}"
UninstallIcon "${ICON}"
InstallDir "$PROGRAMFILES64\Quillmere"
ShowInstDetails show
ShowUninstDetails show

VIProductVersion "${VERSION}.0"
VIFileVersion "${VERSION}.0"
VIAddVersionKey /LANG=1033 "ProductName" "Quillmere"
VIAddVersionKey /LANG=1033 "CompanyName" "Quillmere"
VIAddVersionKey /LANG=1033 "FileDescription" "Quillmere setup"
VIAddVersionKey /LANG=1033 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "ProductVersion" "${VERSION} beta"
VIAddVersionKey /LANG=1033 "LegalCopyright" "The Quillmere authors"

; No folder page: the program and uninstall.exe (which runs elevated later) live only under Program
; Files, where no other user can replace them.
Page custom ServicePage ServicePageDone
Page instfiles
UninstPage custom un.LeavingPage un.LeavingPageDone
UninstPage instfiles

; Whether the uninstalling user's own folder goes too: the box on the page, or /REMOVEMINE for a
; silent uninstall. Unticked and absent by default: a user's keys and notes are theirs to remove.
Var RemoveMine
Var RemoveMineBox

; The service this computer's Quillmere connects to: the page's field, or /SERVICE=host for a
; silent install; empty for the built-in one. A reinstall keeps an earlier choice unless told.
Var ServiceHost
Var ServiceHostBox

; $0: the host to check. $1: "plain" when it is a plain host name (letters, digits, dots and
; hyphens; no dot or hyphen first or last; no two dots together; at most 253 characters), else "".
Function CheckHost
    Push $2
    Push $3
    Push $4
    Push $5
    Push $6
    StrCpy $1 ""
    StrLen $3 $0
    ${If} $3 > 0
    ${AndIf} $3 <= 253
        StrCpy $1 "plain"
        StrCpy $2 0
        ${DoWhile} $2 < $3
            StrCpy $4 $0 1 $2
            ; Each character must be one of these, compared exactly (the ordering tests of
            ; LogicLib follow the locale, which would let letters beyond ASCII through).
            StrCpy $5 0
            StrCpy $6 "no"
            ${DoWhile} $5 < 64
                StrCpy $6 "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.-" 1 $5
                ${If} $4 S== $6
                    ${ExitDo}
                ${EndIf}
                StrCpy $6 "no"
                IntOp $5 $5 + 1
            ${Loop}
            ${If} $6 == "no"
                StrCpy $1 ""
            ${EndIf}
            IntOp $2 $2 + 1
        ${Loop}
        StrCpy $2 $0 1
        StrCpy $4 $0 1 -1
        ${If} $2 == "."
        ${OrIf} $2 == "-"
        ${OrIf} $4 == "."
        ${OrIf} $4 == "-"
            StrCpy $1 ""
        ${EndIf}
        ${StrLoc} $2 $0 ".." ">"
        ${If} $2 != ""
            StrCpy $1 ""
        ${EndIf}
    ${EndIf}
    Pop $6
    Pop $5
    Pop $4
    Pop $3
    Pop $2
FunctionEnd

Function ServicePage
    nsDialogs::Create 1018
    Pop $0
    ${NSD_CreateLabel} 0 0 100% 40u "The service this computer's Quillmere connects to. Your service's operator gives you its host name; leave the field empty for the built-in service, ${BUILT_IN_SERVICE}.$\r$\n$\r$\nOnly an administrator can change it later, by installing Quillmere again."
    Pop $0
    ${NSD_CreateText} 0 48u 100% 12u "$ServiceHost"
    Pop $ServiceHostBox
    nsDialogs::Show
FunctionEnd

Function ServicePageDone
    ${NSD_GetText} $ServiceHostBox $ServiceHost
    ${If} $ServiceHost != ""
        StrCpy $0 $ServiceHost
        Call CheckHost
        ${If} $1 != "plain"
            MessageBox MB_OK|MB_ICONEXCLAMATION "$ServiceHost is not a host name such as vpn.example.org: letters, digits, dots and hyphens only."
            Abort
        ${EndIf}
    ${EndIf}
FunctionEnd

; $0: what this computer lacks for Quillmere to open, one paragraph each; empty when nothing.
Function FindMissing
    StrCpy $0 ""
    ReadRegStr $1 HKLM "SOFTWARE\WOW6432Node\${WEBVIEW2_CLIENT}" "pv"
    ${If} $1 == ""
    ${OrIf} $1 == "0.0.0.0"
        ReadRegStr $1 HKCU "Software\${WEBVIEW2_CLIENT}" "pv"
    ${EndIf}
    ${If} $1 == ""
    ${OrIf} $1 == "0.0.0.0"
        StrCpy $0 "$0Microsoft Edge WebView2 Runtime: developer.microsoft.com/microsoft-edge/webview2$\r$\n"
    ${EndIf}
    ${IfNot} ${FileExists} "$SYSDIR\msvcp140.dll"
    ${OrIfNot} ${FileExists} "$SYSDIR\vcruntime140.dll"
    ${OrIfNot} ${FileExists} "$SYSDIR\vcruntime140_1.dll"
        StrCpy $0 "$0Microsoft Visual C++ Redistributable (x64): aka.ms/vs/17/release/vc_redist.x64.exe$\r$\n"
    ${EndIf}
FunctionEnd

Function .onInit
    SetRegView 64
    SetShellVarContext all
    ; Whatever /D= asked for.
    StrCpy $INSTDIR "$PROGRAMFILES64\Quillmere"
    ReadRegStr $ServiceHost HKLM "${PROGRAM_KEY}" "ServiceHost"
    ; Read by hand: GetOptions would end the value at its first "/", so that /SERVICE=x/y
    ; would choose x. The value runs to the next option (" /") or the end, less the quote that
    ; closes a quoted option.
    ${GetParameters} $0
    ${StrLoc} $1 $0 "/SERVICE=" ">"
    ${If} $1 != ""
        IntOp $1 $1 + 9
        StrCpy $1 $0 "" $1
        ${StrLoc} $2 $1 " /" ">"
        ${If} $2 != ""
            StrCpy $1 $1 $2
        ${EndIf}
        StrCpy $2 $1 1 -1
        ${If} $2 == '"'
            StrCpy $1 $1 -1
        ${EndIf}
        StrCpy $ServiceHost $1
        StrCpy $0 $1
        Call CheckHost
        ${If} $1 != "plain"
            MessageBox MB_OK|MB_ICONSTOP "/SERVICE= names no host name such as vpn.example.org, so nothing was installed." /SD IDOK
            SetErrorLevel 2
            Quit
        ${EndIf}
    ${EndIf}
    Call FindMissing
    ${If} $0 != ""
        MessageBox MB_OK|MB_ICONINFORMATION "Quillmere will not open until this computer has what it lacks from Microsoft:$\r$\n$\r$\n$0$\r$\nThis installer downloads nothing: install these from Microsoft, before or after Quillmere." /SD IDOK
    ${EndIf}
FunctionEnd

Section "Quillmere"
    ; The installer carries no file times: the same program makes the same installer bytes.
    SetDateSave off
    SetOutPath "$INSTDIR"
    File "${STAGE}\Quillmere.exe"
    File "${STAGE}\libwebview.dll"
    SetOutPath "$INSTDIR\licences"
    File "${STAGE}\licences\*.txt"
    SetOutPath "$INSTDIR"
    ${If} $ServiceHost == ""
        DeleteRegValue HKLM "${PROGRAM_KEY}" "ServiceHost"
    ${Else}
        WriteRegStr HKLM "${PROGRAM_KEY}" "ServiceHost" "$ServiceHost"
    ${EndIf}
    WriteUninstaller "$INSTDIR\uninstall.exe"
    CreateShortcut "$SMPROGRAMS\Quillmere.lnk" "$INSTDIR\Quillmere.exe" "" "$INSTDIR\Quillmere.exe" 0

    ${GetSize} "$INSTDIR" "/S=0K" $1 $2 $3
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "Quillmere"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "Quillmere"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$\"$INSTDIR\Quillmere.exe$\",0"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" "$\"$INSTDIR\uninstall.exe$\""
    WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" "$\"$INSTDIR\uninstall.exe$\" /S"
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" $1
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

Function un.onInit
    SetRegView 64
    SetShellVarContext all
    StrCpy $RemoveMine ${BST_UNCHECKED}
    ${GetParameters} $0
    ClearErrors
    ${GetOptions} $0 "/REMOVEMINE" $1
    ${IfNot} ${Errors}
        StrCpy $RemoveMine ${BST_CHECKED}
    ${EndIf}
FunctionEnd

; Said before anything is removed: what stays, and the one folder this user may take along.
Function un.LeavingPage
    nsDialogs::Create 1018
    Pop $0
    ${NSD_CreateLabel} 0 0 100% 64u "Quillmere will be removed from this computer.$\r$\n$\r$\nEach user's sealed keys, choices and notes stay in that user's own folder (AppData\Local\Quillmere) until that user walks away in Quillmere, which also gives the tunnel's place back to its server. To leave nothing behind, walk away in Quillmere first, then uninstall."
    Pop $0
    ${NSD_CreateCheckbox} 0 72u 100% 12u "Also remove my own Quillmere folder, with my keys and notes"
    Pop $RemoveMineBox
    ${NSD_SetState} $RemoveMineBox $RemoveMine
    nsDialogs::Show
FunctionEnd

Function un.LeavingPageDone
    ${NSD_GetState} $RemoveMineBox $RemoveMine
FunctionEnd

Section "Uninstall"
    ; A tunnel the program left running would outlive the program: WireGuard takes it down.
    ReadRegStr $1 HKLM "SYSTEM\CurrentControlSet\Services\${TUNNEL_SERVICE}" "ImagePath"
    ${If} $1 != ""
    ${AndIf} ${FileExists} "$PROGRAMFILES64\WireGuard\wireguard.exe"
        DetailPrint "Taking down the Quillmere tunnel"
        ExecWait '"$PROGRAMFILES64\WireGuard\wireguard.exe" /uninstalltunnelservice Quillmere'
    ${EndIf}

    Delete "$SMPROGRAMS\Quillmere.lnk"
    Delete "$INSTDIR\Quillmere.exe"
    Delete "$INSTDIR\libwebview.dll"
    Delete "$INSTDIR\licences\*.txt"
    RMDir "$INSTDIR\licences"
    Delete "$INSTDIR\uninstall.exe"
    RMDir "$INSTDIR"
    DeleteRegKey HKLM "${UNINSTALL_KEY}"
    DeleteRegKey HKLM "${PROGRAM_KEY}"
    ; The uninstalling user's start at login goes with the program it would start.
    DeleteRegValue HKCU "Software\Microsoft\Windows\CurrentVersion\Run" "Quillmere"
    ${If} $RemoveMine == ${BST_CHECKED}
        ; The folder of the user who runs the uninstaller (an administrator who approved it for
        ; another user has a folder of their own).
        SetShellVarContext current
        RMDir /r "$LOCALAPPDATA\Quillmere"
        ${If} ${FileExists} "$LOCALAPPDATA\Quillmere\*.*"
            DetailPrint "Your own Quillmere folder could not be removed: $LOCALAPPDATA\Quillmere"
            StrCpy $RemoveMine "kept"
        ${Else}
            DetailPrint "Your own Quillmere folder is removed."
        ${EndIf}
        SetShellVarContext all
    ${EndIf}
    DetailPrint "Each other user's sealed keys, choices and notes stay in their own AppData\Local\Quillmere folder."
SectionEnd

Function un.onUninstSuccess
    SetShellVarContext current
    ${If} $RemoveMine == "kept"
        MessageBox MB_OK|MB_ICONEXCLAMATION "Quillmere is removed from this computer, but your own folder could not be: $LOCALAPPDATA\Quillmere still holds your sealed keys and notes." /SD IDOK
    ${EndIf}
FunctionEnd
