#!/usr/bin/env bash
# Builds launcher.exe as it was at one earlier commit, from that commit's own sources (git
# archive) with today's compilers and the prebuilt libsodium: only the launcher target, into
# OUT_DIR/launcher.exe, once (a later run with the same commit does nothing). When the commit
# is not in the clone (a shallow one), writes OUT_DIR/missing.txt saying so and succeeds, so
# the test that needs the program can skip with that text.
# Usage: build_old_launcher.sh REPO COMMIT OUT_DIR TOOLCHAIN_FILE SODIUM_DIR [COMPILER_LAUNCHER]
set -euo pipefail
repo=$1
commit=$2
out=$3
toolchain=$4
sodium=$5
compiler_launcher=${6:-}

mkdir -p "$out"
if [[ -f "$out/launcher.exe" && "$(cat "$out/commit" 2>/dev/null)" == "$commit" ]]; then
  exit 0
fi
rm -f "$out/launcher.exe" "$out/commit" "$out/missing.txt"
if ! git -C "$repo" cat-file -e "$commit^{commit}" 2>/dev/null; then
  echo "commit $commit is not in the clone at $repo (a shallow clone?): the launcher of that commit" \
       "cannot be built; 'git fetch --unshallow' brings it" | tee "$out/missing.txt"
  exit 0
fi

work="$out/work"
rm -rf "$work"
mkdir -p "$work/src"
git -C "$repo" archive "$commit" | tar -x -C "$work/src"
args=(-S "$work/src" -B "$work/build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain"
      -DKEST_SODIUM_DIR="$sodium" -DKEST_BUILD_TESTS=OFF)
if [[ -n "$compiler_launcher" ]]; then
  args+=(-DCMAKE_C_COMPILER_LAUNCHER="$compiler_launcher" -DCMAKE_CXX_COMPILER_LAUNCHER="$compiler_launcher")
fi
start=$(date +%s)
if ! cmake "${args[@]}" >"$out/build.log" 2>&1 || ! cmake --build "$work/build" --target launcher >>"$out/build.log" 2>&1; then
  tail -n 40 "$out/build.log" >&2
  echo "build_old_launcher: building the launcher of $commit failed (log: $out/build.log)" >&2
  exit 1
fi
cp "$work/build/bin/launcher.exe" "$out/launcher.exe"
echo "$commit" >"$out/commit"
rm -rf "$work"
echo "build_old_launcher: launcher.exe of $commit built in $(($(date +%s) - start)) s"
