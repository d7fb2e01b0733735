# The Linux release artefacts, shared by scripts/release and
# scripts/test-release. Source it from the repository's root, after common.sh.
# Every artefact is reproducible: its times come from SOURCE_DATE_EPOCH, its
# owners and file modes are fixed, and its archives are sorted.
. scripts/lib/release-sbom.sh

# Who the Debian package names as its maintainer.
KAVRI_MAINTAINER=${KAVRI_MAINTAINER:-"kavri developers <dev@kavri.dev>"}

# release_linux_build BUILD_DIR PRESET: makes the Release program, its
# completion scripts and manual pages in BUILD_DIR, configured with PRESET
# (without the tests and the sandbox) unless a build is configured there
# already.
release_linux_build() {
  local build=$1 preset=$2
  # Configured every time: the manual pages take their date from the
  # configuring environment's SOURCE_DATE_EPOCH. The static libcurl of
  # KAVRI_DEPS_DIR is found (or built) at the first configure.
  local deps=(${KAVRI_DEPS_DIR:+-DKAVRI_DEPS_DIR="$KAVRI_DEPS_DIR"})
  if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake --preset "$preset" -B "$build" -DKAVRI_BUILD_TESTS=OFF -DKAVRI_BUILD_SANDBOX=OFF \
      "${deps[@]}"
  else
    cmake -S . -B "$build" "${deps[@]}" >/dev/null
  fi
  if ! grep -qx 'CMAKE_BUILD_TYPE:STRING=Release' "$build/CMakeCache.txt"; then
    echo "$build is not a Release build" >&2
    return 1
  fi
  cmake --build "$build" --target kavri kavri_completion_scripts kavri_man_pages
}

# _install BUILD_DIR ROOT PREFIX: installs the build's files (the install
# rules of CMakeLists.txt) under ROOT as if into PREFIX.
_install() {
  DESTDIR=$2 cmake --install "$1" --prefix "$3" >/dev/null
}

# _normalize ROOT: directories 0755, every time SOURCE_DATE_EPOCH.
_normalize() {
  find "$1" -type d -exec chmod 0755 {} +
  find "$1" -exec touch --no-dereference --date="@$SOURCE_DATE_EPOCH" {} +
}

# _is_static PROGRAM: true when PROGRAM needs no shared library.
_is_static() {
  ! readelf --dynamic --wide "$1" | grep -q '(NEEDED)'
}

# _depends PROGRAM DEB_ARCH: the Depends line for PROGRAM's shared libraries,
# as dpkg-shlibdeps finds them from the symbols files of Debian's installed
# DEB_ARCH packages.
_depends() {
  local program=$1 arch=$2 dir
  dir=$(mktemp -d)
  mkdir -p "$dir/debian"
  printf 'Source: kavri\n\nPackage: kavri\nArchitecture: any\n' >"$dir/debian/control"
  (cd "$dir" && dpkg-architecture -a"$arch" -c dpkg-shlibdeps -O "$program") |
    sed -n 's/^shlibs:Depends=\(.*\)/Depends: \1/p'
  rm -rf "$dir"
}

# The newest C library that a Debian package's program may need: Ubuntu 22.04
# LTS's, the oldest release the packages are for (see the README).
KAVRI_GLIBC_FLOOR=2.35

# glibc_needed PROGRAM: the highest GLIBC_ symbol version that PROGRAM
# imports (readelf reads the programs of every architecture).
glibc_needed() {
  readelf --version-info --wide "$1" | grep -o 'Name: GLIBC_[0-9.]*' | sed 's/.*GLIBC_//' |
    sort -V | tail -n1
}

# _within_glibc_floor PROGRAM CONTROL: PROGRAM imports no C library newer
# than KAVRI_GLIBC_FLOOR, nor does the Depends line of CONTROL ask for one.
_within_glibc_floor() {
  local needed depends
  needed=$(glibc_needed "$1")
  depends=$(sed -n 's/^Depends: .*libc6 (>= \([^)]*\)).*/\1/p' "$2")
  echo "$(basename "$1") imports GLIBC_$needed; $(grep '^Depends:' "$2")" >&2
  if [ "$(printf '%s\n' "$needed" "${depends:-0}" "$KAVRI_GLIBC_FLOOR" | sort -V | tail -n1)" != \
    "$KAVRI_GLIBC_FLOOR" ]; then
    echo "the Debian package would need a C library newer than $KAVRI_GLIBC_FLOOR" >&2
    return 1
  fi
}

# release_deb BUILD_DIR VERSION DIST STAGE [PROGRAM_BUILD_DIR]: writes into
# DIST the Debian package that the release manifest of PROGRAM_BUILD_DIR
# (default BUILD_DIR) names, of the files of BUILD_DIR around the program of
# PROGRAM_BUILD_DIR, which links Debian's shared libraries (a cross build
# makes no completion scripts or manual pages of its own).
release_deb() {
  local build=$1 version=$2 dist=$3 root=$4/deb made=${5:-$1} arch name program
  local doc=$root/usr/share/doc/kavri page
  name=$(build_artefact "$made" .deb)
  arch=$(build_manifest "$made" deb_architecture)
  program=$(build_manifest "$made" program)
  rm -rf "$root"
  _install "$build" "$root" /usr
  install -m 0755 "$program" "$root/usr/bin/kavri"
  if _is_static "$root/usr/bin/kavri"; then
    echo "$program is static: the Debian package takes the program on Debian's libraries" >&2
    return 1
  fi
  # Debian's zsh looks in vendor-completions; its manual pages are compressed.
  mv "$root/usr/share/zsh/site-functions" "$root/usr/share/zsh/vendor-completions"
  for page in "$root"/usr/share/man/man1/*.1; do
    gzip -9n "$page"
  done
  install -D -m 0644 packaging/linux/copyright "$doc/copyright"
  release_notices "$version" "$made" "$root/usr/bin/kavri" "$doc/THIRD-PARTY-NOTICES.txt"
  gzip -9n <README.md >"$doc/README.md.gz"
  chmod 0644 "$doc/README.md.gz"
  {
    printf 'kavri (%s) unstable; urgency=medium\n\n' "$version"
    printf '  * Release %s.\n\n' "$version"
    printf ' -- %s  %s\n' "$KAVRI_MAINTAINER" "$(LC_ALL=C date -u -R -d "@$SOURCE_DATE_EPOCH")"
  } | gzip -9n >"$doc/changelog.gz"
  chmod 0644 "$doc/changelog.gz"
  install -d -m 0755 "$root/DEBIAN"
  {
    printf 'Package: kavri\nVersion: %s\nArchitecture: %s\n' "$version" "$arch"
    printf 'Maintainer: %s\n' "$KAVRI_MAINTAINER"
    printf 'Installed-Size: %s\n' "$(du -sk --apparent-size "$root/usr" | cut -f1)"
    _depends "$root/usr/bin/kavri" "$arch"
    printf 'Recommends: git, ca-certificates\nHomepage: https://kavri.dev\n'
    printf 'Section: vcs\nPriority: optional\n'
    printf 'Description: command-line client for Kavri Git hosting\n'
    printf ' kavri manages repositories, organizations, SSH keys and the account\n'
    printf ' on a Kavri server from the command line, with shell completion for\n'
    printf ' bash, zsh and fish.\n'
  } >"$root/DEBIAN/control"
  grep -q '^Depends: .*libcurl' "$root/DEBIAN/control" || {
    echo "dpkg-shlibdeps found no libcurl dependency of $program" >&2
    return 1
  }
  _within_glibc_floor "$root/usr/bin/kavri" "$root/DEBIAN/control" || return 1
  chmod 0644 "$root/DEBIAN/control"
  (cd "$root" && find usr -type f | LC_ALL=C sort | xargs -d '\n' md5sum) >"$root/DEBIAN/md5sums"
  chmod 0644 "$root/DEBIAN/md5sums"
  _normalize "$root"
  dpkg-deb --root-owner-group -Zxz --build "$root" "$dist/$name" >/dev/null
}

# release_tarball BUILD_DIR VERSION DIST STAGE [PROGRAM_BUILD_DIR]: writes
# into DIST the tar.gz that the release manifest of PROGRAM_BUILD_DIR
# (default BUILD_DIR) names, of the files of BUILD_DIR around the static
# program of PROGRAM_BUILD_DIR, laid out as a prefix (bin/, share/) under one
# top directory, with the README and the license.
release_tarball() {
  local build=$1 version=$2 dist=$3 made=${5:-$1} top program root
  top=$(build_artefact "$made" .tar.gz)
  top=${top%.tar.gz}
  program=$(build_manifest "$made" program)
  root=$4/tar/$top
  rm -rf "$4/tar"
  # Installed into the archive's top directory as the prefix.
  _install "$build" "$root" /
  install -m 0755 "$program" "$root/bin/kavri"
  _is_static "$root/bin/kavri" || {
    echo "$program is not static: the tar.gz is for any Linux system" >&2
    return 1
  }
  install -m 0644 README.md LICENSE "$root/"
  release_notices "$version" "$made" "$root/bin/kavri" "$root/THIRD-PARTY-NOTICES.txt"
  _normalize "$root"
  tar --sort=name --mtime="@$SOURCE_DATE_EPOCH" --owner=0 --group=0 --numeric-owner \
    --format=gnu -C "$4/tar" -cf - "$top" | gzip -9n >"$dist/$top.tar.gz"
}
