#!/usr/bin/env bash
# The platform stands below the core: no file under platform/ includes anything of app/ or
# exchange/, so each backend builds on its own and the core sees the platform only through its
# services and the shared headers under platform/.
# Usage: check-platform-includes.sh SOURCE_DIR
set -uo pipefail
found=$(grep -rnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"(app|exchange)/' "$1/platform")
if [[ -n $found ]]; then
  echo "FAIL: the platform includes the core:" >&2
  echo "$found" >&2
  exit 1
fi
echo "platform: $(find "$1/platform" -name '*.h' -o -name '*.cpp' | wc -l) files, none includes app/ or exchange/"
