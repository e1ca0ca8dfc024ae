#!/usr/bin/env bash
# The viewer's command line: --help and --version answer on the standard output and exit at once,
# an unknown option is refused with the usage, a file to play that cannot be read is told why, and none of them opens a window, writes settings or
# starts the driver host (no display is given: a window would fail the run). What the program says
# is in the language its windows will show: the one the settings hold, else the desktop's, else
# English; the options, paths and variables in it stay as they are.
# Usage: command_line_test.sh <viewer program> [<viewer_install> [<data folder from the viewer's>]]
# With viewer_install, settings that chose a language are tried too; with the data folder (where an
# installed viewer finds its language files, relative to its own folder), a copy of the viewer
# installed without its library, with and without the language files.
set -euo pipefail
viewer=$1
install_tool=${2:-}
data_from_viewer=${3:-}
name=$(basename "$viewer")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/config" "$work/runtime"
chmod 700 "$work/runtime"
config=$work/config
runtime=$work/runtime
locale=(LANG=C)
run() { # expected exit status, arguments...; the language environment is ${locale[@]}
  local expected=$1 status=0
  shift
  env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM -u LANGUAGE -u LC_ALL -u LC_MESSAGES -u LANG "${locale[@]}" \
    XDG_CONFIG_HOME="$config" XDG_RUNTIME_DIR="$runtime" DTV_DRIVER_HOST= "$viewer" "$@" \
    </dev/null >"$work/out" 2>"$work/err" || status=$?
  if [ "$status" != "$expected" ]; then
    echo "FAIL: ${locale[*]} $name $* exited with $status, not $expected"; cat "$work/out" "$work/err"; exit 1
  fi
}
fail() { echo "FAIL: ${locale[*]}: $*"; cat "$work/out" "$work/err"; exit 1; }

# The usage in `file`, in the language whose usage line begins with `usage` (the name follows) and
# whose --help line says `help`. An English line fits 80 columns.
expect_usage() { # file, usage, help
  local file=$1 usage=$2 help=$3
  grep -q "^$usage$name \[--help\] \[--version\] \[[^]]*\]$" "$file" || fail "the usage line is not '$usage$name ... [FILE]'"
  grep -qxF "  --help     $help" "$file" || fail "--help is not explained as '$help'"
  grep -q "^  --version  ." "$file" || fail "the usage names no --version"
  for kept in '$XDG_CONFIG_HOME/solvane-dtv' '~/.config/solvane-dtv' 'LANGUAGE' 'LC_ALL' 'LC_MESSAGES' 'LANG'; do
    grep -qF -- "$kept" "$file" || fail "the usage lacks '$kept'"
  done
  if LC_ALL=C grep -qE '^[ -~]{81,}$' "$file"; then fail "a line of the usage is over 80 columns"; fi
}

run 0 --help
expect_usage "$work/out" "Usage: " "show this help and exit"
[ -s "$work/err" ] && fail "--help writes to the error output"

# The desktop's language (gettext's order: LANGUAGE's list, counted only under a locale that is not
# C, then LC_ALL, LC_MESSAGES, LANG), with no settings yet.
while IFS='|' read -r environment usage help; do
  read -r -a locale <<<"$environment"
  run 0 --help
  expect_usage "$work/out" "$usage" "$help"
  [ -s "$work/err" ] && fail "--help writes to the error output"
done <<'EOF'
LANGUAGE=de LANG=de_DE.UTF-8|Aufruf: |diese Hilfe anzeigen und beenden
LANG=ja_JP.UTF-8|使い方: |このヘルプを表示して終了します
LANGUAGE=ru:fr:de LANG=de_DE.UTF-8|Utilisation : |afficher cette aide et quitter
LC_ALL=zh_TW.UTF-8 LANG=ja_JP.UTF-8|用法：|顯示此說明並結束
LC_MESSAGES=zh_CN.UTF-8 LANG=de_DE.UTF-8|用法：|显示此帮助并退出
LANG=pt_BR.UTF-8|Uso: |mostrar esta ajuda e sair
LANG=es_ES.UTF-8|Uso: |mostrar esta ayuda y salir
LANGUAGE=de LANG=C|Usage: |show this help and exit
LANG=ru_RU.UTF-8|Usage: |show this help and exit
EOF
locale=(LANG=C)

run 0 --version
grep -Eq "^$name [0-9]+\.[0-9]+\.[0-9]+(\+[0-9]+\.g[0-9a-f]+(\.dirty)?|~shallow[0-9]+\.g[0-9a-f]+(\.dirty)?|~nogit)$" "$work/out" || fail "--version gives no version"
locale=(LANG=ja_JP.UTF-8)
run 0 --version
grep -Eq "^$name [0-9]+\.[0-9]+\.[0-9]+(\+[0-9]+\.g[0-9a-f]+(\.dirty)?|~shallow[0-9]+\.g[0-9a-f]+(\.dirty)?|~nogit)$" "$work/out" || fail "--version is not the name and the version"

for environment in LANG=C LANG=it_IT.UTF-8; do
  locale=("$environment")
  run 2 --no-such-option
  [ -s "$work/out" ] && fail "a refused option writes to the standard output"
  if [ "$environment" = LANG=C ]; then
    grep -qxF "$name: unknown option '--no-such-option'" "$work/err" || fail "an unknown option is not named"
    expect_usage "$work/err" "Usage: " "show this help and exit"
  else
    grep -qxF "$name: opzione sconosciuta '--no-such-option'" "$work/err" || fail "an unknown option is not named in Italian"
    expect_usage "$work/err" "Uso: " "mostra questo aiuto ed esce"
  fi
done
locale=(LANG=C)

# A file to play that cannot be read is told why, in the user's language, before any window; two
# files are refused with the usage.
mkdir -p "$work/files/folder.dts"
while IFS='|' read -r environment file said; do
  locale=("$environment")
  run 1 "$file"
  grep -qxF "$name: $said" "$work/err" || fail "$file is not told as '$said'"
done <<EOF
LANG=C|$work/files/missing.dts|cannot play $work/files/missing.dts: the file does not exist.
LANG=de_DE.UTF-8|$work/files/missing.dts|$work/files/missing.dts kann nicht abgespielt werden: die Datei existiert nicht.
LANG=C|$work/files/folder.dts|cannot play $work/files/folder.dts: it is a folder, not a file.
LANG=ja_JP.UTF-8|$work/files/folder.dts|$work/files/folder.dts を再生できません: ファイルではなくフォルダーです。
EOF
if [ "$(id -u)" != 0 ]; then  # root reads every file
  locale=(LANG=C)
  : >"$work/files/unreadable.dts"
  chmod 000 "$work/files/unreadable.dts"
  run 1 "$work/files/unreadable.dts"
  grep -qF "reading it is not allowed" "$work/err" || fail "an unreadable file is not told so"
fi
locale=(LANG=C)
: >"$work/files/a.dts"
run 2 "$work/files/a.dts" "$work/files/a.dts"
expect_usage "$work/err" "Usage: " "show this help and exit"

run 0 --version --no-such-option  # the first option answers
# Nothing was started or written.
[ -z "$(find "$work/config" "$work/runtime" -mindepth 1 -print -quit)" ] ||
  fail "an option wrote settings or started the driver host: $(find "$work/config" "$work/runtime" -mindepth 1)"

# Settings that hold the user's choice: it holds against the desktop's language. (Reading them
# makes the settings' runtime folder, as any program of the user does.)
if [ -n "$install_tool" ]; then
  config=$work/chosen
  runtime=$work/chosen-runtime
  mkdir -p "$config" "$runtime"
  chmod 700 "$runtime"
  while IFS='|' read -r language usage help; do
    XDG_CONFIG_HOME="$config" XDG_RUNTIME_DIR="$runtime" "$install_tool" "$(dirname "$viewer")" "$language" </dev/null >/dev/null
    locale=(LANGUAGE=de LANG=de_DE.UTF-8)
    run 0 --help
    expect_usage "$work/out" "$usage" "$help"
  done <<'EOF'
1|Usage: |show this help and exit
4|使い方: |このヘルプを表示して終了します
9|Uso: |mostra questo aiuto ed esce
EOF
  config=$work/config
  runtime=$work/runtime
fi

# An installed viewer without its library: told in the desktop's language where it finds its
# language files, in English where it finds none; --help answers all the same.
if [ -n "$data_from_viewer" ]; then
  mkdir -p "$work/install/bin"
  cp "$viewer" "$work/install/bin/$name"
  viewer=$work/install/bin/$name
  locale=(LANG=de_DE.UTF-8)
  run 0 --help
  expect_usage "$work/out" "Usage: " "show this help and exit"
  run 1
  grep -q "^$name: .* is missing, so the viewer cannot start\. Install the package again" "$work/err" ||
    fail "a missing library is not told in English"
  data=$work/install/bin/$data_from_viewer
  mkdir -p "$data"
  cp "$(dirname "$1")"/Menu_*.txt "$data/"
  run 0 --help
  expect_usage "$work/out" "Aufruf: " "diese Hilfe anzeigen und beenden"
  run 1
  grep -q "^$name: .* fehlt, daher kann das Programm nicht starten\. Installieren Sie das Paket erneut" "$work/err" ||
    fail "a missing library is not told in German"
  [ -z "$(find "$work/config" "$work/runtime" -mindepth 1 -print -quit)" ] ||
    fail "a start refused for a missing file wrote settings or started the driver host: $(find "$work/config" "$work/runtime" -mindepth 1)"
fi
echo "ok: $name --help, --version, an unknown option, in the settings' or the desktop's language"
