# quelt.nsi - the Windows setup program of quelt, made by makensis (scripts/package).
# What is installed, all for every user of the machine:
#   Program Files\quelt     quelt.exe, quelt.scr (the same program, with no console), README.txt, LICENSE.txt, uninstall.exe
#   System32\quelt.scr      where Screen Saver Settings lists screen savers; picking one stays the user's choice
#   Start menu\quelt.lnk    the demo full screen, started in the user's own folder (its quelt.bmp, PrintScreen's pictures)
#   Apps & features         the uninstaller, which takes all of it away again, and quelt as the user's
#                           screen saver with it (else Windows would keep naming a file that is gone)
# makensis -DVERSION=1.0.0 -DEXE=quelt.exe -DSCR=quelt.scr -DREADME=README.txt -DLICENSE=LICENSE.txt -DPUBLISHER=... -DCOPYRIGHT=... -DOUTFILE=setup.exe quelt.nsi
# (README and LICENSE as Windows text). /S installs and uninstalls silently.

!ifndef VERSION | EXE | SCR | README | LICENSE | PUBLISHER | COPYRIGHT | OUTFILE
  !error "quelt.nsi needs -DVERSION, -DEXE, -DSCR, -DREADME, -DLICENSE, -DPUBLISHER, -DCOPYRIGHT and -DOUTFILE"
!endif

Unicode true
Target amd64-unicode  # a 64-bit setup for a 64-bit program: Program Files, System32 and the registry as they are
SetCompressor /SOLID lzma
ManifestDPIAware true
ManifestSupportedOS all
RequestExecutionLevel admin

!define UNINSTALL "Software\Microsoft\Windows\CurrentVersion\Uninstall\quelt"
!define DESKTOP "Control Panel\Desktop"  # HKCU: SCRNSAVE.EXE is the screen saver in use

Name "quelt"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\quelt"
InstallDirRegKey HKLM "${UNINSTALL}" "InstallLocation"
BrandingText "quelt ${VERSION}"
ShowInstDetails nevershow
ShowUninstDetails nevershow

VIProductVersion "${VERSION}.0"
VIAddVersionKey /LANG=0 "ProductName" "quelt"
VIAddVersionKey /LANG=0 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "FileDescription" "quelt ${VERSION} setup"
VIAddVersionKey /LANG=0 "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=0 "LegalCopyright" "${COPYRIGHT}"

!include MUI2.nsh
!include FileFunc.nsh
!include LogicLib.nsh

!define MUI_ABORTWARNING
!define MUI_FINISHPAGE_SHOWREADME "$INSTDIR\README.txt"
!define MUI_FINISHPAGE_SHOWREADME_NOTCHECKED
!insertmacro MUI_PAGE_LICENSE "${LICENSE}"
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

Function .onInit
  SetShellVarContext all  # the Start menu of all users
FunctionEnd

Function un.onInit
  SetShellVarContext all
FunctionEnd

Section
  SetOutPath "$INSTDIR"
  File "/oname=quelt.exe" "${EXE}"
  File "/oname=quelt.scr" "${SCR}"
  File "/oname=README.txt" "${README}"
  File "/oname=LICENSE.txt" "${LICENSE}"
  WriteUninstaller "$INSTDIR\uninstall.exe"
  ClearErrors
  CopyFiles /SILENT "$INSTDIR\quelt.scr" "$SYSDIR"
  ${If} ${Errors}
    Abort "Could not put quelt.scr in $SYSDIR."
  ${EndIf}

  # Start in the user's own folder, as Windows expands it for whoever starts the entry.
  StrCpy $OUTDIR "%USERPROFILE%"
  CreateShortCut "$SMPROGRAMS\quelt.lnk" "$INSTDIR\quelt.exe" "" "$INSTDIR\quelt.exe" 0 SW_SHOWNORMAL "" \
    "A picture tiled, turned, zoomed and rippled in 256 colours"
  SetOutPath "$INSTDIR"

  WriteRegStr HKLM "${UNINSTALL}" "DisplayName" "quelt"
  WriteRegStr HKLM "${UNINSTALL}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKLM "${UNINSTALL}" "DisplayIcon" "$INSTDIR\quelt.exe"
  WriteRegStr HKLM "${UNINSTALL}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL}" "NoRepair" 1
  # the size in KB: the program's folder and the screen saver's copy
  ${GetSize} "$INSTDIR" "/S=0B" $0 $1 $2
  ${GetSize} "$SYSDIR" "/M=quelt.scr /S=0B /G=0" $1 $2 $3
  IntOp $0 $0 + $1
  IntOp $0 $0 + 1023
  IntOp $0 $0 / 1024
  WriteRegDWORD HKLM "${UNINSTALL}" "EstimatedSize" $0
SectionEnd

Section "Uninstall"
  # quelt as the user's screen saver goes with its file
  ReadRegStr $0 HKCU "${DESKTOP}" "SCRNSAVE.EXE"
  ${GetFileName} "$0" $1
  ${If} $1 == "quelt.scr"
    DeleteRegValue HKCU "${DESKTOP}" "SCRNSAVE.EXE"
  ${EndIf}
  Delete "$SMPROGRAMS\quelt.lnk"
  Delete "$SYSDIR\quelt.scr"
  Delete "$INSTDIR\quelt.exe"
  Delete "$INSTDIR\quelt.scr"
  Delete "$INSTDIR\README.txt"
  Delete "$INSTDIR\LICENSE.txt"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"  # only when empty: files the user put there (a quelt.bmp) stay, and the folder with them
  DeleteRegKey HKLM "${UNINSTALL}"
  # Run as Windows runs it, this is a copy of uninstall.exe in a folder of its own in the
  # temporary folder (~nsu*.tmp), which cannot go while it runs. NSIS has the copy deleted at
  # the next restart, but its folder before it, while the copy is still in it: the folder is
  # asked for once more, to go after the copy.
  ${GetParent} "$EXEDIR" $0
  ${GetFileName} "$EXEDIR" $1
  StrCpy $1 $1 4
  ${If} $0 == $TEMP
  ${AndIf} $1 == "~nsu"
    RMDir /REBOOTOK "$EXEDIR"
  ${EndIf}
SectionEnd
