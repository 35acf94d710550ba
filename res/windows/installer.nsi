; The Windows installer: zidovizez.exe and zidovizez-cli.exe under Program
; Files, a Start-menu shortcut, and an uninstaller registered with Add/Remove
; Programs. Silent with /S. Built by the `installer` target:
;   makensis -DVERSION=0.1.1.1 -DPROGRAMS=<build folder> -DSOURCE=<top> -DOUTFILE=<setup.exe> installer.nsi
Unicode true
; The programs are 64-bit: they belong in the 64-bit Program Files, their
; keys in the 64-bit registry view.
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel admin
ManifestSupportedOS all

!include "MUI2.nsh"
!include "FileFunc.nsh"
!include "x64.nsh"

!define PRODUCT "Zidovizez"
!define TITLE "Model 5318 Configuration Utility"
!define PUBLISHER "The Zidovizez developers"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${PRODUCT}"

Name "${PRODUCT} ${VERSION}"
Caption "${PRODUCT} ${VERSION} Setup"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\${PRODUCT}"
; Over an earlier version, wherever it went: its files are replaced and its
; one uninstall entry (the key is the product's, not the version's) updated.
InstallDirRegKey HKLM "${UNINSTALL_KEY}" "InstallLocation"
BrandingText "${PRODUCT} ${VERSION}"

VIProductVersion "${VERSION}"
VIFileVersion "${VERSION}"
VIAddVersionKey /LANG=1033 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=1033 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "FileDescription" "${TITLE} Setup"
VIAddVersionKey /LANG=1033 "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=1033 "LegalCopyright" "Copyright (c) 2026 ${PUBLISHER}. MIT License."
VIAddVersionKey /LANG=1033 "OriginalFilename" "zidovizez-${VERSION}-setup.exe"

!define MUI_ICON "${SOURCE}/res/windows/zidovizez.ico"
!define MUI_UNICON "${SOURCE}/res/windows/zidovizez.ico"
!define MUI_ABORTWARNING
!insertmacro MUI_PAGE_LICENSE "${SOURCE}/LICENSE"
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
; The finish page offers no "run": the installer runs elevated, and what it
; starts would run elevated too, as the administrator who approved the
; install rather than the user who started it. NSIS has no documented way to
; start a program with the user's own rights; the Start menu has the utility.
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

Function .onInit
    SetRegView 64
    SetShellVarContext all
FunctionEnd

Function un.onInit
    SetRegView 64
    SetShellVarContext all
FunctionEnd

Section "Install"
    SetOutPath "$INSTDIR"
    ; The files take the time they are installed, not the build's: the
    ; installer is then the same bytes whenever it is built.
    SetDateSave off
    File "${PROGRAMS}/zidovizez.exe"
    File "${PROGRAMS}/zidovizez-cli.exe"
    File "/oname=LICENSE.txt" "${SOURCE}/LICENSE"
    ; The window's catalogues, where it looks for them: locale\ beside it.
    File /r "${PROGRAMS}/locale"
    WriteUninstaller "$INSTDIR\uninstall.exe"

    CreateShortcut "$SMPROGRAMS\${TITLE}.lnk" "$INSTDIR\zidovizez.exe" "" "$INSTDIR\zidovizez.exe" 0

    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${TITLE}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\zidovizez.exe,0"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
    WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
    ; Add/Remove Programs shows the size in KiB.
    ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
    IntFmt $0 "0x%08X" $0
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" "$0"
SectionEnd

Section "Uninstall"
    Delete "$INSTDIR\zidovizez.exe"
    Delete "$INSTDIR\zidovizez-cli.exe"
    Delete "$INSTDIR\LICENSE.txt"
    RMDir /r "$INSTDIR\locale"
    Delete "$INSTDIR\uninstall.exe"
    RMDir "$INSTDIR"
    Delete "$SMPROGRAMS\${TITLE}.lnk"
    DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd
