#!/usr/bin/env bash
# The main job: installs what is missing, builds, then aligns a double take to a guide take as the
# plug-in does and writes the aligned double. With no arguments it generates the demo takes first;
# otherwise: tools/demo.sh GUIDE.wav DOUBLE.wav [--tightness 0..1] [--pitch 0..1] [--out FILE]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/tools/setup.sh"
"$root/tools/build.sh" release make_demo_takes align_takes >/dev/null
bin="$root/build/release/tools"

if [ $# -ge 2 ] && [[ "$1" != --* ]]; then
  guide="$1"; dub="$2"; shift 2
  exec "$bin/align_takes" --guide "$guide" --double "$dub" "$@"
fi

out="$root/demo"
"$bin/make_demo_takes" "$out"
exec "$bin/align_takes" --guide "$out/guide.wav" --double "$out/double.wav" --out "$out/aligned.wav" "$@"
