#!/usr/bin/env bash
# tests/install/install_test.sh BUILD_DIR SAMPLES_DIR GUI(0|1)
# Installs the build into a temporary prefix, checks what a desktop needs
# (menu entries, icon, AppStream file, manual page), then runs the installed
# lumbrel-cli as a user who cannot write the prefix: its settings and its
# camera table must live in $XDG_CONFIG_HOME/lumbrel. Exit 77: skipped.
set -euo pipefail
build=$1 samples=$2 gui=$3
fail() { echo "FAIL: $*" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/lumbrel-install-XXXXXX")
trap 'chmod -R u+w "$work"; rm -rf "$work"' EXIT
chmod 755 "$work"
prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null

expect=(bin/lumbrel-cli share/man/man1/lumbrel-cli.1.gz share/doc/lumbrel/copyright
  libexec/lumbrel/lumbrel-thumbnailer)
if [ "$gui" = 1 ]; then
  expect+=(bin/Lumbrel bin/Lumbrelset
    share/applications/org.lumbrel.Lumbrel.desktop share/applications/org.lumbrel.Lumbrelset.desktop
    share/icons/hicolor/scalable/apps/org.lumbrel.Lumbrel.svg
    share/icons/hicolor/scalable/apps/org.lumbrel.Lumbrelset.svg
    share/icons/hicolor/128x128/apps/org.lumbrel.Lumbrelset.png
    share/metainfo/org.lumbrel.Lumbrel.metainfo.xml)
fi
for f in "${expect[@]}"; do [ -f "$prefix/$f" ] || fail "not installed: $f"; done

if [ "$gui" = 1 ]; then
  for entry in "$prefix"/share/applications/*.desktop; do
    desktop-file-validate "$entry" || fail "invalid desktop entry $entry"
    grep -qx 'Categories=Graphics;Photography;' "$entry" || fail "categories of $entry"
    exe=$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$entry")
    [ -x "$prefix/bin/$exe" ] || fail "$entry starts $exe, which is not installed"
    # Docks tie a window to its entry by the window's class, the program's name.
    grep -qx "StartupWMClass=$exe" "$entry" || fail "$entry has no StartupWMClass=$exe"
    icon=$(sed -n 's/^Icon=//p' "$entry")
    [ -f "$prefix/share/icons/hicolor/scalable/apps/$icon.svg" ] || fail "no icon $icon"
  done
  appstreamcli validate --no-net "$prefix"/share/metainfo/*.xml >/dev/null ||
    fail "invalid AppStream file: $(appstreamcli validate --no-net "$prefix"/share/metainfo/*.xml)"
fi

# A user who cannot write the prefix. Root passes every permission check, so
# root runs the program as nobody; anyone else takes the right away from
# themselves.
user=$work/user
mkdir -p "$user/origen" "$user/destino" "$user/elsewhere" "$user/config"
cp "$samples/Canon_40D.jpg" "$samples/Nikon_D70.jpg" "$user/origen/"
chmod u+w "$user"/origen/*
if [ "$(id -u)" = 0 ]; then
  if ! command -v setpriv >/dev/null || ! id nobody >/dev/null 2>&1; then
    echo "SKIP: running as root without setpriv or the user nobody" >&2
    exit 77
  fi
  chown -R nobody "$user"
  as_user=(setpriv --reuid=nobody --regid="$(id -g nobody)" --clear-groups --)
else
  chmod a-w "$prefix/bin"
  as_user=()
fi
run() { # runs as that user, in a folder unrelated to the settings
  (cd "$user/elsewhere" && env -u XDG_CONFIG_HOME HOME="$user" "$@")
}
if run "${as_user[@]}" test -w "$prefix/bin"; then
  echo "SKIP: cannot make $prefix/bin unwritable for the test's user" >&2
  exit 77
fi
cli=$prefix/bin/lumbrel-cli

# Which file: $XDG_CONFIG_HOME, else ~/.config; --settings overrides.
got=$(run XDG_CONFIG_HOME="$user/config" "${as_user[@]}" "$cli" settings-path)
[ "$got" = "$user/config/lumbrel/Lumbrel.ini" ] || fail "settings-path gave $got"
got=$(run "${as_user[@]}" "$cli" settings-path)
[ "$got" = "$user/.config/lumbrel/Lumbrel.ini" ] || fail "settings-path without XDG gave $got"
got=$(run "${as_user[@]}" "$cli" --settings ../other.ini settings-path)
[ "$got" = "$user/other.ini" ] || fail "settings-path with --settings gave $got"
run "${as_user[@]}" "$cli" --help | grep -q "Archivo de configuración en uso: $user/.config/lumbrel/Lumbrel.ini" ||
  fail "--help does not name the settings file"
[ ! -e "$user/.config" ] || fail "asking for the path created something"

# A template saved in the per-user file names the copies; the relative
# camera table lands beside the settings file, not in the current folder.
run "${as_user[@]}" mkdir -p "$user/config/lumbrel"
# A legacy camera section moves into the table, which is then written.
run "${as_user[@]}" sh -c "printf '[opcions]\nnom_a_gravar=copia_{yyyy}{mm}{dd}_{hh}{nn}{ss}.jpg\nAutors=Cams.zzz\n[CanonCanon EOS 40D]\nNom=Anna Puig\nMot=AP\n' > '$user/config/lumbrel/Lumbrel.ini'"
out=$(run XDG_CONFIG_HOME="$user/config" "${as_user[@]}" "$cli" process \
  --source "$user/origen" --dest "$user/destino" 2>&1) ||
  fail "process failed: $out"
copies=$(cd "$user/destino" && ls)
[ "$(echo "$copies" | grep -c '^copia_[0-9]\{8\}_[0-9]\{6\}\.jpg$')" = 2 ] ||
  fail "copies not named by the template: $copies"
[ -f "$user/config/lumbrel/Cams.zzz" ] || fail "the camera table is not beside the settings"
[ ! -e "$user/elsewhere/Cams.zzz" ] || fail "the camera table went to the current folder"

# No settings yet: a run that may write makes the per-user folder, private
# to the user, and names the copies by the default template.
mkdir -p "$user/destino2" && chown --reference="$user/destino" "$user/destino2"
out=$(run "${as_user[@]}" "$cli" process --source "$user/origen" --dest "$user/destino2" 2>&1) ||
  fail "process with the default template failed: $out"
[ "$(cd "$user/destino2" && ls | grep -c '^[0-9]\{8\}_[0-9]\{6\}_.*\.jpg$')" = 2 ] ||
  fail "copies not named by the default template: $(ls "$user/destino2")"
[ "$(stat -c %a "$user/.config/lumbrel")" = 700 ] || fail "per-user folder missing or not private"

[ -z "$(ls -A "$prefix/bin" | grep -v -e '^lumbrel-cli$' -e '^Lumbrel$' -e '^Lumbrelset$')" ] ||
  fail "something was written into the prefix: $(ls -A "$prefix/bin")"
# The owner of the prefix (root with /usr/bin) may write there, yet the
# settings still go to the per-user folder: nothing is made in a program folder.
chmod u+w "$prefix/bin"
owner=$work/owner
mkdir -p "$owner/destino"
got=$(cd "$owner" && env -u XDG_CONFIG_HOME HOME="$owner" "$cli" settings-path)
[ "$got" = "$owner/.config/lumbrel/Lumbrel.ini" ] || fail "a writable prefix gave $got"
(cd "$owner" && env -u XDG_CONFIG_HOME HOME="$owner" "$cli" process --source "$user/origen" \
  --dest "$owner/destino" >/dev/null 2>&1) || fail "process by the prefix's owner failed"
[ -z "$(ls -A "$prefix/bin" | grep -v -e '^lumbrel-cli$' -e '^Lumbrel$' -e '^Lumbrelset$')" ] ||
  fail "the owner's run wrote into the prefix: $(ls -A "$prefix/bin")"
# A settings file already beside the programs makes a portable folder.
printf '[opcions]\n' >"$prefix/bin/Lumbrel.ini"
got=$(cd "$owner" && env -u XDG_CONFIG_HOME HOME="$owner" "$cli" settings-path)
[ "$got" = "$prefix/bin/Lumbrel.ini" ] || fail "the portable settings file was not used: $got"
echo "install test passed"
