#!/usr/bin/env bash
# Compiles LaunchToken.cs with its test and runs it against the shared vectors.
# Exit 77 (skipped) when no C# compiler is installed: demo/game/csharp/install-compiler.sh.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
if ! command -v mcs >/dev/null || ! command -v mono >/dev/null; then
  echo "skipped: no C# compiler (mcs) and runtime (mono); demo/game/csharp/install-compiler.sh installs them"
  exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mcs -nologo -warnaserror -out:"$work/LaunchTokenTest.exe" "$here/LaunchToken.cs" "$here/LaunchTokenTest.cs" || exit 1
mono "$work/LaunchTokenTest.exe" "$here/../launch_token_vectors.txt"
