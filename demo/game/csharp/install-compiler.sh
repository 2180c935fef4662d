#!/usr/bin/env bash
# Installs Debian's C# compiler and runtime (mono-mcs) for the C# launch-token test. Optional:
# the test reports itself skipped, with the reason, when they are missing.
set -euo pipefail
if command -v mcs >/dev/null && command -v mono >/dev/null; then exit 0; fi
if [ "$(id -u)" -ne 0 ]; then
  echo "install-compiler: the C# test needs mono-mcs. As root: apt-get install -y --no-install-recommends mono-mcs" >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
if ! apt-get install -y -qq --no-install-recommends mono-mcs >/dev/null 2>&1; then
  apt-get update -qq >/dev/null 2>&1 || true
  if ! apt-get install -y -qq --no-install-recommends mono-mcs >/dev/null 2>&1; then
    echo "install-compiler: apt-get could not install mono-mcs" >&2
    exit 1
  fi
fi
echo "install-compiler: installed mono-mcs"
