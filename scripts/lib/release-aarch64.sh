# The Linux aarch64 release artefacts, shared by scripts/release and
# scripts/test-release. Source it from the repository's root, after
# release-linux.sh.
#
# Both programs are cross-built with Debian's cross compiler: the static one
# of the tar.gz (preset release-aarch64, in KAVRI_AARCH64_BUILD_DIR, default
# build-aarch64) and the one of the arm64 deb, on Debian's arm64 libcurl
# (preset deb-aarch64, in KAVRI_AARCH64_DEB_BUILD_DIR, default
# build-aarch64-deb). The arm64 libraries come from Debian's multiarch
# packages. A cross build cannot run the program it makes, so the completion
# scripts and manual pages are those of the native build: they do not depend
# on the machine.

# Packages for the aarch64 artefacts; those of arm64 are added by
# ensure_aarch64_packages, which first enables the architecture. qemu-user
# runs the programs here, file describes them.
KAVRI_AARCH64_PACKAGES=(crossbuild-essential-arm64 g++-aarch64-linux-gnu qemu-user file)
# libstdc++6:arm64 gives dpkg-shlibdeps the C++ runtime's symbols of the arm64
# deb's program; libc6-dev:arm64 is the C library both programs link
# (cmake/aarch64-linux-gnu.cmake).
KAVRI_ARM64_PACKAGES=(libssl-dev:arm64 libcurl4-openssl-dev:arm64 libstdc++6:arm64 libc6-dev:arm64)

# The build directories of the two programs, as above.
KAVRI_AARCH64_BUILD_DIR=${KAVRI_AARCH64_BUILD_DIR:-build-aarch64}
KAVRI_AARCH64_DEB_BUILD_DIR=${KAVRI_AARCH64_DEB_BUILD_DIR:-build-aarch64-deb}

# ensure_aarch64_packages: the cross compiler, qemu-user and Debian's arm64
# libraries, enabling arm64 in dpkg first when it is not yet (once; the
# package lists are then updated by ensure_packages, as arm64's are missing).
ensure_aarch64_packages() {
  local sudo=()
  [ "$(id -u)" -ne 0 ] && sudo=(sudo)
  if ! dpkg --print-foreign-architectures | grep -qx arm64; then
    echo "Enabling the arm64 architecture in dpkg" >&2
    "${sudo[@]}" dpkg --add-architecture arm64
  fi
  ensure_packages "${KAVRI_AARCH64_PACKAGES[@]}" "${KAVRI_ARM64_PACKAGES[@]}"
}

# _aarch64_build PRESET BUILD_DIR: configures (every time, as the native
# build is) and builds the program of PRESET in BUILD_DIR.
_aarch64_build() {
  local preset=$1 build=$2
  cmake --preset "$preset" -B "$build" ${KAVRI_DEPS_DIR:+-DKAVRI_DEPS_DIR="$KAVRI_DEPS_DIR"} >/dev/null
  cmake --build "$build" --target kavri
}

# release_aarch64 NATIVE_BUILD_DIR VERSION DIST STAGE: writes
# DIST/kavri-VERSION-linux-aarch64.tar.gz and DIST/kavri_VERSION_arm64.deb:
# the files of the native release_linux_build in NATIVE_BUILD_DIR around the
# aarch64 programs.
release_aarch64() {
  local native=$1 version=$2 dist=$3 stage=$4
  local static=$KAVRI_AARCH64_BUILD_DIR shared=$KAVRI_AARCH64_DEB_BUILD_DIR
  _aarch64_build release-aarch64 "$static"
  _is_static "$static/kavri" || fail "$static/kavri is not a static program"
  _aarch64_build deb-aarch64 "$shared"
  release_tarball "$native" "$version" "$dist" "$stage" "$static"
  release_deb "$native" "$version" "$dist" "$stage" "$shared"
}

# _aarch64_suite PROGRAM TEST_BUILD_DIR: the end-to-end suite of the native
# test build TEST_BUILD_DIR on PROGRAM under qemu-user; its helper programs
# (the bundled service among them) stay this machine's.
_aarch64_suite() {
  local program=$1 tests=$2 log
  KAVRI_BIN=$program KAVRI_LAUNCHER=qemu-aarch64 \
    ctest --test-dir "$tests" -j"$(nproc)" --no-tests=error --output-on-failure -R '^e2e\.' ||
    fail "the end-to-end suite fails on $program under qemu-aarch64"
  # The cases of the Python files, as unittest counted them.
  log=$tests/Testing/Temporary/LastTest.log
  awk '/^Ran [0-9]+ tests/ { ran += $2 } /skipped=/ { sub(/.*skipped=/, ""); skipped += $0 + 0 }
    END { printf "aarch64 end-to-end cases: %d run, %d passed, %d skipped\n", ran, ran - skipped, skipped }' "$log"
}

# release_aarch64_check DIST VERSION WORK TEST_BUILD_DIR: checks the aarch64
# artefacts of DIST as users meet them, unpacked in WORK: the tar.gz holds
# what the x86-64 one holds, around a static aarch64 program; the arm64 deb
# holds what the amd64 one does, around a program on Debian's arm64 libcurl
# that depends on it; both programs pass the end-to-end suite of
# TEST_BUILD_DIR under qemu-user.
release_aarch64_check() {
  local dist=$1 version=$2 work=$3 tests=$4 top described field native_top
  top=$(build_artefact "$KAVRI_AARCH64_BUILD_DIR" .tar.gz)
  top=${top%.tar.gz}
  native_top=$(build_artefact "${KAVRI_STATIC_BUILD_DIR:-build-release}" .tar.gz)
  native_top=${native_top%.tar.gz}
  [ -f "$tests/CTestTestfile.cmake" ] ||
    fail "the aarch64 checks need the native test build $tests (scripts/test makes it)"
  mkdir -p "$work/aarch64/tar" "$work/aarch64/deb"
  tar -xzf "$dist/$top.tar.gz" -C "$work/aarch64/tar"
  tar -tzf "$dist/$native_top.tar.gz" | sed "s|^$native_top/|$top/|" |
    LC_ALL=C sort >"$work/aarch64/x86_64.list"
  tar -tzf "$dist/$top.tar.gz" | LC_ALL=C sort | diff -u "$work/aarch64/x86_64.list" - ||
    fail "the aarch64 tar.gz is laid out unlike the x86-64 one"
  local program=$work/aarch64/tar/$top/bin/kavri
  described=$(file -b "$program")
  echo "file: $described"
  [[ $described == *"ARM aarch64"* && $described == *"static-pie linked"* ]] ||
    fail "the tar.gz's program is not a static aarch64 program: $described"
  # Its C library is Debian's own, with the release's updates, as the x86-64
  # program's is: the notices name the same package version and sources.
  local libc_line='^[0-9]*\. GNU C Library |Debian.s source package glibc'
  tar -xzf "$dist/$native_top.tar.gz" -O "$native_top/THIRD-PARTY-NOTICES.txt" |
    grep -E "$libc_line" >"$work/aarch64/x86_64.libc"
  tar -xzf "$dist/$top.tar.gz" -O "$top/THIRD-PARTY-NOTICES.txt" | grep -E "$libc_line" |
    diff -u "$work/aarch64/x86_64.libc" - || fail "the aarch64 program's C library is not the x86-64 one's"
  qemu-aarch64 "$program" completion bash |
    cmp -s - "$work/aarch64/tar/$top/share/bash-completion/completions/kavri" ||
    fail "kavri completion bash of the aarch64 program differs from its tar.gz's script"

  local deb
  deb=$dist/$(build_artefact "$KAVRI_AARCH64_DEB_BUILD_DIR" .deb)
  for field in Package:kavri Version:"$version" Architecture:arm64; do
    [ "$(dpkg-deb -f "$deb" "${field%%:*}")" = "${field#*:}" ] || fail "the arm64 deb's ${field%%:*}"
  done
  dpkg-deb -f "$deb" Depends | grep -Eq '(^|, )libc6 \(>= [^)]+\)' &&
    dpkg-deb -f "$deb" Depends | grep -Eq '(^|, )libcurl4 \(>= [^)]+\)' ||
    fail "the arm64 deb's Depends lacks libc6 or libcurl4: $(dpkg-deb -f "$deb" Depends)"
  dpkg-deb -c "$dist/$(build_artefact "${KAVRI_BUILD_DIR:-build}" .deb)" | awk '{ print $6 }' |
    LC_ALL=C sort >"$work/aarch64/amd64.list"
  dpkg-deb -c "$deb" | awk '{ print $6 }' | LC_ALL=C sort | diff -u "$work/aarch64/amd64.list" - ||
    fail "the arm64 deb holds other files than the amd64 one"
  dpkg-deb -x "$deb" "$work/aarch64/deb"
  described=$(file -b "$work/aarch64/deb/usr/bin/kavri")
  [[ $described == *"ARM aarch64"* && $described == *"dynamically linked"* ]] ||
    fail "the arm64 deb's program is not an aarch64 program on shared libraries: $described"

  echo "== The end-to-end suite on the aarch64 programs under qemu-user"
  # PowerShell's completion cases run the program through the launcher too.
  ensure_pwsh
  _aarch64_suite "$program" "$tests"
  # The deb's program loads Debian's arm64 libraries from their multiarch
  # directories, as on an arm64 machine.
  _aarch64_suite "$work/aarch64/deb/usr/bin/kavri" "$tests"
}
