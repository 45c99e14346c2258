#!/usr/bin/env bash
# The registrar's scenarios under Wine, checked with Wine's own reg.exe:
#   registration_check.sh <wine> <VeltisThumbSetup.exe> <VeltisThumb.dll> <DLL without exports> \
#     <exact_command_line.exe>
set -euo pipefail
wine="$1" setup="$2" dll="$3" no_exports="$4" launcher="$5"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir "$work/installed" "$work/alone" "$work/hollow"
cp "$setup" "$dll" "$launcher" "$work/installed/"
cp "$setup" "$work/alone/"
cp "$setup" "$work/hollow/"
cp "$no_exports" "$work/hollow/VeltisThumb.dll"

class_id='{1E141CDB-9E30-48EC-AF25-0CA48F004DDE}'
class_key="HKLM\\Software\\Classes\\CLSID\\$class_id"
server_key="$class_key\\InprocServer32"
extension_key='HKLM\Software\Classes\.veltis'
shellex_key="$extension_key\\ShellEx"
handler_key="$shellex_key\\{e357fccd-a995-4576-b01f-234630154e96}"
failures=0

fail() {
  echo "FAILED: $*" >&2
  failures=$((failures + 1))
}

# Runs the registrar of one directory with the given tail and checks its exit code.
expect_exit() {
  local expected="$1" dir="$2"
  shift 2
  local rc=0
  "$wine" "$work/$dir/VeltisThumbSetup.exe" "$@" </dev/null >/dev/null 2>&1 || rc=$?
  [ "$rc" = "$expected" ] || fail "$dir $* exited with $rc, expected $expected"
}

key_exists() { "$wine" reg query "$1" </dev/null >/dev/null 2>&1; }

# The REG_SZ data of a value ("" for the default value).
value_of() {
  local key="$1" name="$2" args=(/ve)
  [ -z "$name" ] || args=(/v "$name")
  "$wine" reg query "$key" "${args[@]}" </dev/null 2>/dev/null | tr -d '\r' |
    sed -n 's/^.*REG_SZ    //p'
}

expect_value() {
  local got
  got="$(value_of "$1" "$2")"
  [ "$got" = "$3" ] || fail "$1 ${2:-(default)} is '$got', expected '$3'"
}

expect_registered() {
  expect_value "$class_key" "" "Ombrell Veltis Thumbnail Provider"
  expect_value "$server_key" "" "$("$wine" winepath -w "$work/installed/VeltisThumb.dll" 2>/dev/null)"
  expect_value "$server_key" ThreadingModel Apartment
  expect_value "$handler_key" "" "$class_id"
}

expect_exit 0 installed
expect_registered
expect_exit 0 installed  # registering again overwrites the same values
expect_registered

expect_exit 0 installed /U
key_exists "$class_key" && fail "class key left after /U"
key_exists "$handler_key" && fail "handler key left after /U"
key_exists "$shellex_key" || fail "ShellEx key removed"
key_exists "$extension_key" || fail ".veltis key removed"
expect_exit 0 installed /u  # nothing left to remove is still success

# A handler that names another class belongs to someone else.
expect_exit 0 installed
other='{00000000-1111-2222-3333-444444444444}'
"$wine" reg add "$handler_key" /ve /d "$other" /f </dev/null >/dev/null 2>&1
expect_exit 0 installed -u
key_exists "$class_key" && fail "class key left after -u"
expect_value "$handler_key" "" "$other"
"$wine" reg delete "$handler_key" /f </dev/null >/dev/null 2>&1

# Only the whole tail "/u" or "-u" unregisters; anything else registers.
expect_exit 0 installed /u x
expect_registered
expect_exit 0 installed -U
key_exists "$class_key" && fail "class key left after -U"

# Exact command lines through the launcher beside the registrar: the tail is what follows the
# program name (read with its quotes) and the one blank or tab after it.
launch() {
  local rc=0
  "$wine" "$work/installed/$(basename "$launcher")" "$1" </dev/null >/dev/null 2>&1 || rc=$?
  [ "$rc" = 0 ] || fail "[$1] exited with $rc, expected 0"
}
unregisters=(
  'VeltisThumbSetup.exe /u'
  $'VeltisThumbSetup.exe\t-U'
  '"C:\Program Files\VeltisThumbSetup.exe" /u'
  'C:\Veltis" Thumb "Setup.exe -u'
)
registers=(
  'VeltisThumbSetup.exe  /u'
  $'VeltisThumbSetup.exe\t /u'
  '"C:\Program Files\VeltisThumbSetup.exe"  /u'
  'VeltisThumbSetup.exe /u '
  '"VeltisThumbSetup.exe /u'
  'VeltisThumbSetup.exe "/u"'
  'VeltisThumbSetup.exe'
)
for line in "${unregisters[@]}"; do
  expect_exit 0 installed
  launch "$line"
  key_exists "$class_key" && fail "class key left after [$line]"
done
for line in "${registers[@]}"; do
  expect_exit 0 installed /u
  launch "$line"
  key_exists "$class_key" || fail "[$line] did not register"
done
expect_registered
expect_exit 0 installed /u

expect_exit 1 alone
expect_exit 2 hollow
expect_exit 2 hollow /u

[ "$failures" = 0 ] || exit 1
echo "registration scenarios passed"
