; The Windows installer of 라온 주식프로그램 (NSIS, Debian's nsis package).
;   makensis -DSTAGE=<installed folder> -DOUTFILE=<setup.exe> -DVERSION=<x.y.z> installer.nsi
; Installs for the current user only, under the user's programs folder; the uninstaller removes
; the program and leaves the user's lists, keys and settings (they live in %LOCALAPPDATA%\라온마루,
; and the hand-edited data files beside the program stay too).
; 64-bit like the program (and so it runs where only 64-bit programs do, wine64 among them).
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel user

!include "MUI2.nsh"

!define APPNAME "라온 주식프로그램"
!define APPDIR "라온주식프로그램"
!define UNINSTKEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\RaonStock"

Name "${APPNAME} ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\${APPDIR}"
InstallDirRegKey HKCU "${UNINSTKEY}" "InstallLocation"

!define MUI_ABORTWARNING
!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!define MUI_FINISHPAGE_RUN "$INSTDIR\raon-stock.exe"
!define MUI_FINISHPAGE_RUN_TEXT "${APPNAME} 실행"
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "Korean"

Section "${APPNAME}" SecMain
  SectionIn RO
  SetOutPath "$INSTDIR"
  ; A newer version replaces the internal folder whole, as the automatic update does.
  RMDir /r "$INSTDIR\_internal"
  File "${STAGE}\raon-stock.exe"
  File /r "${STAGE}\_internal"
  ; qt.conf and the data files only where missing: the user's edits stay.
  SetOverwrite off
  File /x "raon-stock.exe" /x "_internal" "${STAGE}\*.*"
  SetOverwrite on
  WriteUninstaller "$INSTDIR\uninstall.exe"

  CreateDirectory "$SMPROGRAMS\${APPNAME}"
  CreateShortcut "$SMPROGRAMS\${APPNAME}\${APPNAME}.lnk" "$INSTDIR\raon-stock.exe"
  CreateShortcut "$SMPROGRAMS\${APPNAME}\${APPNAME} 제거.lnk" "$INSTDIR\uninstall.exe"
  CreateShortcut "$DESKTOP\${APPNAME}.lnk" "$INSTDIR\raon-stock.exe"

  WriteRegStr HKCU "${UNINSTKEY}" "DisplayName" "${APPNAME}"
  WriteRegStr HKCU "${UNINSTKEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTKEY}" "Publisher" "라온마루"
  WriteRegStr HKCU "${UNINSTKEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTKEY}" "DisplayIcon" "$INSTDIR\raon-stock.exe"
  WriteRegStr HKCU "${UNINSTKEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegDWORD HKCU "${UNINSTKEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTKEY}" "NoRepair" 1
SectionEnd

Section "Uninstall"
  Delete "$INSTDIR\raon-stock.exe"
  Delete "$INSTDIR\raon-stock.exe.bak"
  RMDir /r "$INSTDIR\_internal"
  RMDir /r "$INSTDIR\_internal_bak"
  RMDir /r "$INSTDIR\_update_extracted"
  Delete "$INSTDIR\_update_new.zip"
  Delete "$INSTDIR\_update_apply.bat"
  Delete "$INSTDIR\qt.conf"
  Delete "$INSTDIR\uninstall.exe"
  ; Empty only: the hand-edited data files and the program's reports stay with the user.
  RMDir "$INSTDIR"

  Delete "$DESKTOP\${APPNAME}.lnk"
  Delete "$SMPROGRAMS\${APPNAME}\${APPNAME}.lnk"
  Delete "$SMPROGRAMS\${APPNAME}\${APPNAME} 제거.lnk"
  RMDir "$SMPROGRAMS\${APPNAME}"
  DeleteRegKey HKCU "${UNINSTKEY}"
SectionEnd
