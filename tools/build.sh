#!/usr/bin/env bash
# Configures and builds one configuration: `release` (default) or `sanitize` (ASan + UBSan, asserts on).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
config="${1:-release}"
jobs="$(nproc)"

case "$config" in
  release)
    cmake -S "$root" -B "$root/build/release" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
    ;;
  sanitize)
    cmake -S "$root" -B "$root/build/sanitize" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g" \
      -DTANDRIX_SANITIZE=ON -DTANDRIX_BUILD_BENCH=OFF >/dev/null
    ;;
  *)
    echo "usage: $0 [release|sanitize]" >&2
    exit 2
    ;;
esac

shift || true
ninja -C "$root/build/$config" -j "$jobs" "$@"
