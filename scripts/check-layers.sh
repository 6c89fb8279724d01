#!/usr/bin/env bash
# Fails when a source file includes a folder its layer may not use. Folders depend downward
# only; protocol/ and mailauth/ see only base/ and message/; Qt headers stay in platform/, ui/ and app/
# (and only ui/ and app/ see Qt Widgets).
set -euo pipefail
cd "$(dirname "$0")/.."

# folder: the project folders its files may include (besides itself)
declare -A allowed=(
    [platform]=""
    [base]="platform"
    [config]="platform base"
    [queue]="platform base config"
    [message]="platform base config queue"
    [tables]="platform base config queue message"
    [services]="platform base config queue message tables"
    [protocol]="base message"
    [mailauth]="base message"
    [net]="platform base config queue message tables services protocol mailauth"
    [engine]="platform base config queue message tables services protocol mailauth net"
    [ui]="platform base config queue message tables services protocol mailauth net engine"
    [app]="platform base config queue message tables services protocol mailauth net engine ui"
)
qt_core_ok=" platform ui app "
widgets_ok=" ui app "

status=0
for folder in "${!allowed[@]}"; do
    [ -d "$folder" ] || continue
    ok=" $folder ${allowed[$folder]} "
    while IFS= read -r file; do
        while IFS= read -r line; do
            inc=${line#*\"}
            inc=${inc%%\"*}
            target=${inc%%/*}
            if [ "$target" = "$inc" ]; then continue; fi  # same-folder or generated include
            if [ -z "${allowed[$target]+x}" ]; then continue; fi
            if [[ "$ok" != *" $target "* ]]; then
                echo "$file: $folder/ may not include $inc"
                status=1
            fi
        done < <(grep -E '^[[:space:]]*#[[:space:]]*include[[:space:]]+"' "$file" || true)
        while IFS= read -r line; do
            header=${line#*<}
            header=${header%%>*}
            if [[ "$qt_core_ok" != *" $folder "* ]]; then
                echo "$file: $folder/ may not include Qt header <$header>"
                status=1
            elif [[ "$widgets_ok" != *" $folder "* ]] && [[ "$header" =~ ^Q(Widget|MainWindow|Dialog|Application|MessageBox|Mdi|Menu|ToolBar|StatusBar|Label|LineEdit|PushButton|Layout|FormLayout|GridLayout|HBoxLayout|VBoxLayout|Printer|Print) ]]; then
                echo "$file: $folder/ may not include Qt Widgets header <$header>"
                status=1
            fi
        done < <(grep -E '^[[:space:]]*#[[:space:]]*include[[:space:]]+<Q' "$file" || true)
    done < <(git ls-files "$folder/*.cpp" "$folder/*.h")
done
if [ $status -eq 0 ]; then echo "Layers: every include points downward."; fi
exit $status
