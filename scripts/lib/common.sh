# Shared by the scripts: installs missing Debian packages without prompting.
export DEBIAN_FRONTEND=noninteractive

# ensure_packages PKG...: apt-get installs the packages that are not present yet.
ensure_packages() {
  local missing=()
  local pkg
  for pkg in "$@"; do
    if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
      missing+=("$pkg")
    fi
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  local sudo=()
  [ "$(id -u)" -ne 0 ] && sudo=(sudo)
  echo "Installing: ${missing[*]}" >&2
  "${sudo[@]}" apt-get update -q
  "${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
}

# shell_cases_ran BUILD_DIR SHELL: after a ctest run in BUILD_DIR, prints how
# many test methods of the completion tests' SHELL classes passed (from ctest's
# log), and fails when none did: the run must show that the shell took part.
shell_cases_ran() {
  local log="$1/Testing/Temporary/LastTest.log" count
  count=$(grep -cE "\(__main__\.$2[A-Za-z]*\.[a-z_]+\) \.\.\. ok\$" "$log" || true)
  echo "$2 completion tests passed: $count"
  [ "$count" -gt 0 ] || fail "no $2 completion test ran in $1"
}

# fail MESSAGE...: ends a check script with "FAIL: MESSAGE".
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# kavri_version: the project version from CMakeLists.txt (run from the root).
kavri_version() {
  sed -n 's/^project(kavri VERSION \([^ )]*\).*/\1/p' CMakeLists.txt
}

# build_manifest BUILD_DIR KEY: prints KEY of the release manifest that CMake
# wrote into BUILD_DIR (cmake/ReleaseManifest.cmake): a text as it is, a list
# one item a line, the artefacts as NAME<TAB>PROGRAM lines.
build_manifest() {
  python3 -B -c '
import json, sys
value = json.load(open(sys.argv[1] + "/release-manifest.json"))[sys.argv[2]]
for item in value if isinstance(value, list) else [value]:
    print("\t".join(item.values()) if isinstance(item, dict) else item)' "$1" "$2"
}

# build_artefact BUILD_DIR SUFFIX: the name of the artefact ending in SUFFIX
# (.deb, .tar.gz, .zip, .msi) that BUILD_DIR's release manifest lists.
build_artefact() {
  build_manifest "$1" artefacts | cut -f1 | grep -F -- "$2" | head -n1
}

# release_epoch: exports SOURCE_DATE_EPOCH, the time every release artefact
# carries; unless given, the time of the last commit (outside a checkout, 0).
release_epoch() {
  SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct 2>/dev/null || echo 0)}
  export SOURCE_DATE_EPOCH
}

# Packages needed to build kavri and its tests. The presets but `release`
# link the shared libcurl of libcurl4-openssl-dev; the static one of the
# release preset is built from Debian's source package of the installed
# libcurl4 (scripts/lib/build-curl.sh: apt-get source, dpkg-dev).
KAVRI_BUILD_PACKAGES=(cmake ninja-build g++ make pkg-config libcurl4-openssl-dev libcurl4
  libcpp-httplib-dev libssl-dev zlib1g-dev ca-certificates git dpkg-dev)

# Packages needed by kavri-sandbox, the bundled service that the tests, the
# demo and the benchmarks talk to, beyond the build's.
KAVRI_SANDBOX_PACKAGES=(nlohmann-json3-dev)

# Packages needed by scripts/fuzz: a clang with libFuzzer whose C++23 support
# covers std::expected of libstdc++ 12.
KAVRI_FUZZ_PACKAGES=(clang-16 libclang-rt-16-dev)

# Packages needed by scripts/check-names: a clang-tidy that reads C++23 as
# scripts/fuzz's clang does, and the tool that applies its renames.
KAVRI_NAMES_PACKAGES=(clang-tidy-16 clang-tools-16 python3)

# Shells and terminal for the end-to-end tests of the completion scripts
# (tests/e2e/test_completion_shells.py skips a shell that is missing, and fails
# instead in CI), GNU time, which measures the program's peak memory, nginx,
# the sign-in gateway of tests/e2e/test_gateway.py, and the real name server
# and proxy that failing lookups are shown against (dnsmasq, squid); their tests
# are skipped or failed the same way.
KAVRI_TEST_PACKAGES=(bash bash-completion zsh fish tmux time nginx dnsmasq-base squid)

# PowerShell for the completion tests: the .NET global tool, pinned.
KAVRI_PWSH_VERSION=7.6.9

# ensure_pwsh: puts PowerShell KAVRI_PWSH_VERSION on PATH as `pwsh`, installed
# once with the .NET SDK into .cache/pwsh-VERSION of the tree (run from the root).
ensure_pwsh() {
  local dir="$PWD/.cache/pwsh-$KAVRI_PWSH_VERSION"
  if [ ! -x "$dir/pwsh" ]; then
    command -v dotnet >/dev/null || {
      echo "PowerShell needs the .NET SDK (dotnet), which is not installed" >&2
      return 1
    }
    echo "Installing PowerShell $KAVRI_PWSH_VERSION into $dir (once)" >&2
    rm -rf "$dir.part"
    DOTNET_CLI_TELEMETRY_OPTOUT=1 DOTNET_NOLOGO=1 \
      dotnet tool install --tool-path "$dir.part" PowerShell --version "$KAVRI_PWSH_VERSION" >&2
    rm -rf "$dir"
    mv "$dir.part" "$dir"
  fi
  export PATH="$dir:$PATH"
  export POWERSHELL_TELEMETRY_OPTOUT=1 POWERSHELL_UPDATECHECK=Off
}

# Packages that scripts/release needs beyond the build to make the Linux artefacts and sign
# their checksums, and that scripts/test-release needs to check them: lintian,
# groff and man for the manual pages, debootstrap for a minimal Debian, python3 for
# the checks of tests/release/, devscripts for hardening-check, msitools and
# rpm2cpio for the SBOM's look into the MSI and rpm packages.
KAVRI_RELEASE_PACKAGES=(binutils gzip tar gnupg lintian groff man-db debootstrap python3 devscripts
  msitools rpm2cpio)

# Packages that scripts/demo needs beyond the build: git for the clone and
# ssh-keygen for the key it adds.
KAVRI_DEMO_PACKAGES=(git openssh-client)

# Packages that scripts/release-windows needs to make and sign the zip and
# the MSI, and scripts/test-release-windows to check them: wixl writes the
# package, msibuild (msitools) adds the table wixl cannot write, faketime
# freezes wixl's clock, osslsigncode signs with Authenticode.
KAVRI_WINDOWS_RELEASE_PACKAGES=(wixl msitools faketime osslsigncode zip unzip python3)
