# Shared by scripts/release-windows and scripts/test-release-windows: the
# steps that make the Windows artefacts. Source after common.sh and wine.sh.
. scripts/lib/release-sbom.sh
. scripts/lib/release-signing.sh

# The namespace of the ProductCode and PackageCode derived from the version
# and the packaged files (any fixed UUID would do; this one must not change).
KAVRI_MSI_CODE_NAMESPACE=bda6249a-343c-4568-935a-8ac2c6ae60dc

# What a Windows user gets is KAVRI_WINDOWS_FILES of CMakeLists.txt, which the
# build's release manifest lists (windows_files) in the order the zip holds
# it: windows_stage makes these files and the build's kavri.wxs installs them.

# _windows_files BUILD_DIR: those files, one a line.
_windows_files() {
  build_manifest "$1" windows_files
}

# windows_build BUILD_DIR: makes the Release kavri.exe in BUILD_DIR; a build
# configured there is reused, and must be a Release build.
windows_build() {
  local build=$1
  if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake --preset windows -B "$build" -DKAVRI_BUILD_TESTS=OFF
  fi
  grep -qx 'CMAKE_BUILD_TYPE:STRING=Release' "$build/CMakeCache.txt" || {
    echo "$build is not a Release build" >&2
    return 1
  }
  cmake --build "$build" --target kavri
  python3 -B tests/release/pe_check.py "$build/kavri.exe" "$(kavri_version)"
}

# windows_sign IN OUT: signs a program or package with the Authenticode
# certificate and key of KAVRI_SIGN_CERT and KAVRI_SIGN_KEY (PEM), at the time
# SOURCE_DATE_EPOCH, so that the signature is the same on every run; then, as
# the last step, adds the RFC 3161 timestamp of the authority at
# KAVRI_TSA_URL, which keeps the signature valid after the certificate
# expires. Without KAVRI_TSA_URL it signs only in a local build
# (KAVRI_LOCAL_BUILD=1). With KAVRI_SIGNATURES_FROM, a folder of published
# artefacts, it puts the signature (timestamp and all) of the published file
# of the same name onto IN instead: the rebuilt file then equals the
# published one when the rest of it does. Copies IN when this is an unsigned
# local build (KAVRI_UNSIGNED=1), and fails without keys otherwise.
windows_sign() {
  local in=$1 out=$2 signed
  rm -f "$out"
  if [ -n "${KAVRI_SIGNATURES_FROM:-}" ]; then
    _windows_reuse_signature "$in" "$out"
  elif [ -n "${KAVRI_SIGN_CERT:-}" ] && [ -n "${KAVRI_SIGN_KEY:-}" ]; then
    signed=$out
    [ -z "${KAVRI_TSA_URL:-}" ] || signed=$out.untimed
    osslsigncode sign -certs "$KAVRI_SIGN_CERT" -key "$KAVRI_SIGN_KEY" -h sha256 \
      -n kavri -i https://kavri.dev -time "$SOURCE_DATE_EPOCH" -in "$in" -out "$signed" >/dev/null
    if [ -n "${KAVRI_TSA_URL:-}" ]; then
      osslsigncode add -ts "$KAVRI_TSA_URL" -h sha256 -in "$signed" -out "$out" >/dev/null || {
        rm -f "$signed"
        echo "the time-stamping authority $KAVRI_TSA_URL did not timestamp $(basename "$out")" >&2
        return 1
      }
      rm -f "$signed"
    elif [ "${KAVRI_LOCAL_BUILD:-}" = 1 ]; then
      echo "LOCAL BUILD: $(basename "$out") is signed without a timestamp" >&2
    else
      rm -f "$signed"
      echo "no time-stamping authority (KAVRI_TSA_URL) to timestamp $(basename "$out")" >&2
      return 1
    fi
  elif [ "${KAVRI_UNSIGNED:-}" = 1 ]; then
    cp "$in" "$out"
  else
    echo "no Authenticode key (KAVRI_SIGN_CERT, KAVRI_SIGN_KEY) to sign $(basename "$out")" >&2
    return 1
  fi
}

# _windows_reuse_signature IN OUT: IN with the signature of the published
# file named like OUT in KAVRI_SIGNATURES_FROM (kavri.exe: the one in the
# published zip).
_windows_reuse_signature() {
  local in=$1 out=$2 name published work
  name=$(basename "$out")
  work=$(mktemp -d)
  if [ "$name" = kavri.exe ]; then
    published=$work/kavri.exe
    unzip -p "$KAVRI_SIGNATURES_FROM"/kavri-*-windows-x86_64.zip kavri.exe >"$published" 2>/dev/null ||
      rm -f "$published"
  else
    published=$KAVRI_SIGNATURES_FROM/$name
  fi
  [ -s "$published" ] || {
    rm -rf "$work"
    echo "KAVRI_SIGNATURES_FROM: no published $name in $KAVRI_SIGNATURES_FROM" >&2
    return 1
  }
  osslsigncode extract-signature -in "$published" -out "$work/signature.der" >/dev/null
  # It checks the attached signature against the system's CAs, which need
  # not know the signer: whether it fits shows in comparing the files.
  osslsigncode attach-signature -sigin "$work/signature.der" -in "$in" -out "$out" >/dev/null 2>&1 || true
  rm -rf "$work"
  [ -s "$out" ] || {
    echo "KAVRI_SIGNATURES_FROM: the signature of the published $name does not attach" >&2
    return 1
  }
}

# windows_stage BUILD_DIR VERSION STAGE: puts what a Windows user gets into
# STAGE: kavri.exe (signed), the PowerShell completion script as the program
# prints it, the README, the license and the third-party notices of kavri
# VERSION, all with the time SOURCE_DATE_EPOCH. Runs the program under Wine in
# BUILD_DIR's prefix, whose server the caller stops with wine_stop.
windows_stage() {
  local build=$1 version=$2 stage=$3
  [ -f LICENSE ] || {
    echo "LICENSE is missing" >&2
    return 1
  }
  mkdir -p "$stage"
  windows_sign "$build/kavri.exe" "$stage/kavri.exe"
  wine_start "$build"
  wine "$build/kavri.exe" completion powershell >"$stage/kavri.ps1" </dev/null
  [ -s "$stage/kavri.ps1" ] || {
    echo "kavri.exe completion powershell printed nothing" >&2
    return 1
  }
  cp README.md LICENSE "$stage/"
  release_notices "$version" "$build" "$build/kavri.exe" "$stage/THIRD-PARTY-NOTICES.txt"
  chmod 0644 "$stage"/*
  chmod 0755 "$stage/kavri.exe"
  touch -h -d "@$SOURCE_DATE_EPOCH" "$stage"/*
}

# windows_zip BUILD_DIR STAGE OUT: the zip of the staged files of
# BUILD_DIR's manifest, in its order, with no extra attributes and the staged
# times read as UTC.
windows_zip() {
  local out files
  mapfile -t files < <(_windows_files "$1")
  out=$(cd "$(dirname "$3")" && pwd)/$(basename "$3")
  rm -f "$out"
  (cd "$2" && TZ=UTC zip -X -D -q "$out" "${files[@]}")
}

# windows_msi BUILD_DIR STAGE VERSION OUT: the Windows Installer package of
# the staged files as VERSION (the tests build another version from the same
# files), from BUILD_DIR's kavri.wxs and icon, signed when a key is given.
# wixl runs with its clock frozen at SOURCE_DATE_EPOCH, and its codes follow
# from the version and the files.
windows_msi() {
  local build=$1 stage=$2 version=$3 out=$4 work product package when files
  mapfile -t files < <(_windows_files "$build")
  work=$(mktemp -d)
  product=$(python3 -c 'import sys, uuid; print(str(uuid.uuid5(uuid.UUID(sys.argv[1]), "product " + sys.argv[2])).upper())' \
    "$KAVRI_MSI_CODE_NAMESPACE" "$version")
  package=$(cd "$stage" && sha256sum "${files[@]}" | python3 -c '
import sys, uuid
print(str(uuid.uuid5(uuid.UUID(sys.argv[1]), "package " + sys.argv[2] + sys.stdin.read())).upper())' \
    "$KAVRI_MSI_CODE_NAMESPACE" "$version")
  when=$(date -u -d "@$SOURCE_DATE_EPOCH" '+%Y-%m-%d %H:%M:%S')
  # wixl looks for the files in the folder it runs in before the one of the
  # package's source: it runs beside the staged copies, or a README.md of the
  # tree, with the time of its checkout, would be packaged instead.
  cp -p "$stage"/* "$(build_manifest "$build" wxs)" "$work/"
  cp "$(build_manifest "$build" icon)" "$work/kavri.ico"
  (cd "$work" && TZ=UTC faketime -f "$when" wixl --arch x64 -D "Version=$version" \
    -D "ProductCode=$product" -D "PackageCode=$package" -o kavri.msi kavri.wxs)
  # The install folder joins the system PATH at its end and leaves it when
  # the package is removed ('=' set, '-' removed with the component, '*' the
  # system's variable; [~] stands for the value already there).
  TZ=UTC faketime -f "$when" msibuild "$work/kavri.msi" -q "CREATE TABLE \`Environment\` (\`Environment\` CHAR(72) NOT NULL, \`Name\` CHAR(255) NOT NULL LOCALIZABLE, \`Value\` CHAR(255) LOCALIZABLE, \`Component_\` CHAR(72) NOT NULL PRIMARY KEY \`Environment\`)" \
    -q "INSERT INTO \`Environment\` (\`Environment\`, \`Name\`, \`Value\`, \`Component_\`) VALUES ('PathEntry', '=-*PATH', '[~];[INSTALLDIR]', 'Program')" \
    -q "INSERT INTO \`InstallExecuteSequence\` (\`Action\`, \`Sequence\`) VALUES ('RemoveEnvironmentStrings', 3300)" \
    -q "INSERT INTO \`InstallExecuteSequence\` (\`Action\`, \`Sequence\`) VALUES ('WriteEnvironmentStrings', 5200)"
  # wixl draws the PackageCode at random, whatever the source says.
  TZ=UTC faketime -f "$when" msibuild "$work/kavri.msi" \
    -s "kavri $version" "The kavri developers" "x64;1033" "{$package}"
  windows_sign "$work/kavri.msi" "$out"
  rm -rf "$work"
}
