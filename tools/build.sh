#!/usr/bin/env bash
# Configures and builds one configuration: `release` (default), `sanitize` (ASan + UBSan, asserts on)
# or `tsan` (ThreadSanitizer, asserts on).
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
  tsan)
    cmake -S "$root" -B "$root/build/tsan" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g" \
      -DTANDRIX_TSAN=ON -DTANDRIX_BUILD_BENCH=OFF >/dev/null
    ;;
  *)
    echo "usage: $0 [release|sanitize|tsan]" >&2
    exit 2
    ;;
esac

shift || true
ninja -C "$root/build/$config" -j "$jobs" "$@"
