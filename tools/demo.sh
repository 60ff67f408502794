#!/usr/bin/env bash
# The main job: installs what is missing, builds, and writes the demo guide and double takes.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/tools/setup.sh"
"$root/tools/build.sh" release make_demo_takes >/dev/null
"$root/build/release/tools/make_demo_takes" "${1:-$root/demo}"
