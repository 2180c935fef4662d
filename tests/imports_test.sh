#!/usr/bin/env bash
# Both programs import only Known DLLs, which Windows always maps from System32; any other
# DLL in an import table would be looked for beside the program first, where a standard
# user may have put one (Downloads, a shared game folder).
# Usage: imports_test.sh OBJDUMP program.exe...
set -euo pipefail
objdump=$1; shift
# The KnownDLLs registry list shared by Windows 10 and 11 (HKLM\SYSTEM\CurrentControlSet\
# Control\Session Manager\KnownDLLs), plus ntdll, which every process maps first. DLLs that
# Windows adds to the \KnownDlls section only as dependencies (bcrypt, crypt32 on some
# builds) do not count.
known="advapi32 clbcatq combase comdlg32 coml2 difxapi gdi32 gdiplus imagehlp imm32 kernel32 msctf msvcrt
normaliz nsi ntdll ole32 oleaut32 psapi rpcrt4 sechost setupapi shcore shell32 shlwapi user32 wldap32 ws2_32"
status=0
for program in "$@"; do
  imports=$("$objdump" -p "$program" | sed -n 's/^[[:space:]]*DLL Name: //p' | tr 'A-Z' 'a-z' | tr -d '\r')
  if [ -z "$imports" ]; then
    echo "FAIL: no import table read from $program"
    status=1
    continue
  fi
  for dll in $imports; do
    base=${dll%.dll}
    if ! grep -qw -- "$base" <<<"$known"; then
      echo "FAIL: $(basename "$program") imports $dll, which is not a Known DLL"
      status=1
    fi
  done
  echo "$(basename "$program"): $(echo $imports)"
done
exit $status
