#!/usr/bin/env bash
# tools/install into a temporary home: the binary in BIN_DIR, the desktop entry and the icon in
# XDG_DATA_HOME; the entry is valid and starts the installed binary; reinstalling replaces;
# --uninstall removes what was installed and nothing else.
set -euo pipefail
top=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# A stand-in for the built program: the installer copies whatever it is given.
printf '#!/bin/sh\necho "orbelwick ran from $0"\n' > "$work/orbelwick-built"
chmod +x "$work/orbelwick-built"

check_install() {
  local data=$1 bin=$2
  local entry="$data/applications/orbelwick.desktop"
  local icon="$data/icons/hicolor/scalable/apps/orbelwick.svg"
  [[ -x "$bin/orbelwick" ]] || fail "no executable $bin/orbelwick"
  [[ -f "$entry" ]] || fail "no desktop entry $entry"
  cmp -s "$icon" "$top/icons/orbelwick.svg" || fail "the icon is not the window's icon"
  grep -qx 'Icon=orbelwick' "$entry" || fail "the entry does not name the icon"
  grep -qx 'Type=Application' "$entry" || fail "the entry is not an application"
  grep -qx 'Name=Orbelwick' "$entry" || fail "the entry is not named Orbelwick"
  grep -qx 'StartupWMClass=orbelwick' "$entry" || fail "the window is not matched to the entry"
  if command -v desktop-file-validate >/dev/null; then
    desktop-file-validate "$entry" || fail "desktop-file-validate rejects the entry"
  fi
  # The menu runs Exec: unquote it as a launcher does and run it.
  local exec_line cmd
  exec_line=$(sed -n 's/^Exec=//p' "$entry")
  cmd=$exec_line
  if [[ "$cmd" == \"*\" ]]; then cmd=${cmd:1:${#cmd}-2}; fi
  cmd=${cmd//%%/%}
  [[ "$cmd" == "$(cd "$bin" && pwd)/orbelwick" ]] || fail "Exec is '$exec_line', not the installed binary"
  [[ "$("$cmd")" == "orbelwick ran from $cmd" ]] || fail "the entry's command does not start the program"
}

# Default folders: HOME/.local/bin and HOME/.local/share.
home="$work/home"
mkdir -p "$home"
env -u XDG_DATA_HOME -u BIN_DIR HOME="$home" "$top/tools/install" "$work/orbelwick-built" > /dev/null
check_install "$home/.local/share" "$home/.local/bin"

# XDG_DATA_HOME and BIN_DIR, with a blank in the path.
data="$work/data home"
bin="$work/my bin"
XDG_DATA_HOME=$data BIN_DIR=$bin "$top/tools/install" "$work/orbelwick-built" > /dev/null
check_install "$data" "$bin"
grep -q '^Exec=".*my bin/orbelwick"$' "$data/applications/orbelwick.desktop" || fail "a path with a blank is not quoted"

# Reinstalling replaces the binary in place.
printf '#!/bin/sh\necho "orbelwick ran from $0"\n# newer\n' > "$work/orbelwick-built"
XDG_DATA_HOME=$data BIN_DIR=$bin "$top/tools/install" "$work/orbelwick-built" > /dev/null
grep -q newer "$bin/orbelwick" || fail "reinstalling kept the old binary"
check_install "$data" "$bin"

# Not an executable: refused, nothing installed.
if XDG_DATA_HOME="$work/none" BIN_DIR="$work/none-bin" "$top/tools/install" "$work/missing" 2> /dev/null; then
  fail "a missing binary was accepted"
fi
[[ ! -e "$work/none" && ! -e "$work/none-bin" ]] || fail "a refused install left files"

# Uninstalling removes the three files and leaves the rest of the folder alone.
touch "$data/applications/other.desktop"
XDG_DATA_HOME=$data BIN_DIR=$bin "$top/tools/install" --uninstall > /dev/null
[[ ! -e "$bin/orbelwick" && ! -e "$data/applications/orbelwick.desktop" &&
   ! -e "$data/icons/hicolor/scalable/apps/orbelwick.svg" ]] || fail "uninstall left files"
[[ -e "$data/applications/other.desktop" ]] || fail "uninstall removed another entry"
