#!/usr/bin/env bash
# Installs what is missing, builds the library, and runs the demo when it is there.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
dir=$(scripts/build.sh | tail -n 1)
echo "built $dir/liborvn_kvfwupg.so"
if [ -x "$dir/examples/orvn_demo" ]; then
  "$dir/examples/orvn_demo"
fi
