# The entry that an installed kavri has in Windows' list of programs, as
# scripts/test-release-windows checks it under Wine. Source after wine.sh,
# with the Wine prefix started.

# check_program_entry FOLDER: the installed kavri's entry has no Modify
# button, names FOLDER as its install location, and shows an icon that the
# installer kept on disk.
check_program_entry() {
  local folder=$1 entry icon
  entry=$(wine reg query 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall' /s </dev/null 2>/dev/null |
    tr -d '\r' | awk '/^HKEY/ { key = $0 } $1 == "DisplayName" && $3 == "kavri" { print key }')
  [ -n "$entry" ] || fail "kavri has no entry in the list of installed programs"
  wine reg query "$entry" /v NoModify </dev/null 2>/dev/null | tr -d '\r' | grep -q 'NoModify *REG_DWORD *0x1$' ||
    fail "the entry of kavri offers Modify"
  wine reg query "$entry" /v InstallLocation </dev/null 2>/dev/null | tr -d '\r' |
    grep -qxF "    InstallLocation    REG_SZ    $folder" || fail "the entry of kavri does not name $folder"
  icon=$(wine reg query 'HKLM\Software\Classes\Installer\Products' /s </dev/null 2>/dev/null | tr -d '\r' |
    awk '/^HKEY/ { if (name == "kavri") print icon; name = icon = "" }
      $1 == "ProductName" { name = $3 }
      $1 == "ProductIcon" { sub(/^ *ProductIcon *REG_SZ */, ""); icon = $0 }
      END { if (name == "kavri") print icon }')
  [ -n "$icon" ] && [ -f "$(winepath -u "$icon" 2>/dev/null)" ] || fail "the entry of kavri shows no icon ('$icon')"
}
