#!/usr/bin/env bash
# The main job: installs what is missing, builds, then aligns a double take to a guide take as the
# plug-in does and writes the aligned double. With no arguments it generates the demo takes first;
# otherwise: tools/demo.sh GUIDE DOUBLE [--tightness 0..1] [--pitch 0..1] [--out FILE], the takes as
# WAV, AIFF, FLAC or Ogg Vorbis files; tools/demo.sh --help says more.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/tools/setup.sh"
"$root/tools/build.sh" release make_demo_takes align_takes >/dev/null
bin="$root/build/release/tools"

if [ $# -ge 1 ] && { [ "$1" = --help ] || [ "$1" = -h ]; }; then
  exec "$bin/align_takes" --help
fi

if [ $# -ge 2 ] && [[ "$1" != --* ]]; then
  guide="$1"; dub="$2"; shift 2
  exec "$bin/align_takes" --guide "$guide" --double "$dub" "$@"
fi

out="$root/demo"
"$bin/make_demo_takes" "$out"
exec "$bin/align_takes" --guide "$out/guide.wav" --double "$out/double.wav" --out "$out/aligned.wav" "$@"
