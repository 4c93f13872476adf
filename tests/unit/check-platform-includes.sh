#!/usr/bin/env bash
# The platform stands below the core: no file under platform/ includes anything of app/ or
# exchange/, so each backend builds on its own and the core sees the platform only through its
# services and the shared headers under platform/. Within the native backend, folders include one
# another one way only, as the table below allows: a door opened the other way fails here.
# Usage: check-platform-includes.sh SOURCE_DIR
set -uo pipefail
failed=0

found=$(grep -rnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"(app|exchange)/' "$1/platform")
if [[ -n $found ]]; then
  echo "FAIL: the platform includes the core:" >&2
  echo "$found" >&2
  failed=1
fi

# Each folder under platform/linux, and the folders beside it whose headers it may include (its
# own always). The shared headers directly under platform/ are open to all.
declare -A allowed=(
  [base]=""
  [text]=""
  [store]="base"
  [clipboard_common]="base text"
  [x11]="base text clipboard_common"
  [wayland]="base text clipboard_common"
  [clipboard]="base text clipboard_common x11 wayland"
)
while IFS= read -r line; do
  file=${line%%:*}
  relative=${file#"$1/platform/linux/"}
  folder=${relative%%/*}
  [[ $relative == */* ]] || folder=.
  target=$(sed -E 's/.*#[[:space:]]*include[[:space:]]*"platform\/linux\/([^/"]+)\/.*/\1/' <<<"$line")
  [[ $target == "$folder" ]] && continue
  if [[ $folder == . || ! -v allowed[$folder] || " ${allowed[$folder]} " != *" $target "* ]]; then
    echo "FAIL: platform/linux/$folder may not include platform/linux/$target: $line" >&2
    failed=1
  fi
done < <(grep -rnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"platform/linux/[^/"]+/' "$1/platform/linux")

# A folder inside one of them (store/file) stands below the rest of it: it includes nothing of the
# folder above it but its own files.
while IFS= read -r line; do
  file=${line%%:*}
  relative=${file#"$1/platform/linux/"}
  [[ $relative == */*/* ]] || continue
  folder=${relative%/*}
  target=$(sed -E 's/.*#[[:space:]]*include[[:space:]]*"platform\/linux\/([^"]+)".*/\1/' <<<"$line")
  if [[ $target == "${folder%%/*}"/* && $target != "$folder"/* ]]; then
    echo "FAIL: platform/linux/$folder may not include platform/linux/$target: $line" >&2
    failed=1
  fi
done < <(grep -rnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"platform/linux/' "$1/platform/linux")

found=$(grep -rnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"platform/linux/' "$1/platform" --exclude-dir=linux)
if [[ -n $found ]]; then
  echo "FAIL: another backend includes the native one:" >&2
  echo "$found" >&2
  failed=1
fi

((failed)) && exit 1
echo "platform: $(find "$1/platform" -name '*.h' -o -name '*.cpp' | wc -l) files, none includes app/ or exchange/, and the native folders include one way"
