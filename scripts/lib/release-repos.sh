# The rpm packages and the apt and rpm repositories of a release, shared by
# scripts/release and scripts/test-release. Source it from the repository's
# root, after release-linux.sh and release-signing.sh.
#
# A release's DIST holds, beside the other artefacts,
#   kavri-VERSION-1.x86_64.rpm, kavri-VERSION-1.aarch64.rpm
#                the static programs with their files, signed (rpmsign)
#   apt/         an apt repository of both debs: pool/, and dists/stable/
#                with Release, InRelease and Release.gpg signed
#   rpm/         an rpm repository of both rpms, with repodata/repomd.xml
#                signed (repomd.xml.asc)
# The signatures are those of KAVRI_GPG_KEY, the key that signs SHA256SUMS
# and that KEYS publishes. Each repository is whole in itself: publishing a
# release's apt/ and rpm/ at the fixed addresses users have configured
# replaces the previous release's, and their package managers upgrade.

# Packages that build the rpms and the rpm repository.
KAVRI_REPOSITORY_PACKAGES=(rpm createrepo-c dpkg-dev gnupg)

# The apt repository's suite and component.
KAVRI_APT_SUITE=stable
KAVRI_APT_COMPONENT=main

# _rpm_stage NATIVE_BUILD_DIR VERSION ROOT PROGRAM_BUILD_DIR: installs what
# the rpm holds under ROOT: the files of the native build as for /usr,
# around the static program of PROGRAM_BUILD_DIR, with compressed manual
# pages, the README and the notices.
_rpm_stage() {
  local build=$1 version=$2 root=$3 made=$4 program page
  program=$(build_manifest "$made" program)
  rm -rf "$root"
  _install "$build" "$root" /usr
  install -m 0755 "$program" "$root/usr/bin/kavri"
  _is_static "$root/usr/bin/kavri" || {
    echo "$program is not static: the rpm takes the static program" >&2
    return 1
  }
  for page in "$root"/usr/share/man/man1/*.1; do
    gzip -9n "$page"
  done
  install -D -m 0644 README.md "$root/usr/share/doc/kavri/README.md"
  install -D -m 0644 LICENSE "$root/usr/share/licenses/kavri/LICENSE"
  release_notices "$version" "$made" "$root/usr/bin/kavri" \
    "$root/usr/share/licenses/kavri/THIRD-PARTY-NOTICES.txt"
  _normalize "$root"
}

# release_rpm NATIVE_BUILD_DIR VERSION DIST STAGE PROGRAM_BUILD_DIR: writes
# into DIST, unsigned, the rpm that the release manifest of
# PROGRAM_BUILD_DIR names (kavri-VERSION-1.MACHINE.rpm; for another VERSION
# than the build's, with that one in its name), of its static program and
# the files of the native build. Its times come from SOURCE_DATE_EPOCH and
# its build host is a fixed name, so equal inputs give an equal package.
release_rpm() {
  local build=$1 version=$2 dist=$3 made=$5 name machine stage file
  name=$(build_artefact "$made" .rpm)
  name=${name/-$(build_manifest "$made" version)-/-$version-}
  machine=${name%.rpm}
  machine=${machine##*.}
  stage=$4/rpm-$machine
  local root=$stage/root
  mkdir -p "$stage"
  _rpm_stage "$build" "$version" "$root" "$made"
  {
    printf 'Name: kavri\nVersion: %s\nRelease: 1\n' "$version"
    printf 'Summary: Command-line client for Kavri Git hosting\n'
    printf 'License: MIT\nURL: https://kavri.dev\n'
    # A static program: it needs no library of the system.
    printf 'AutoReqProv: no\n\n'
    printf '%%description\n'
    printf 'kavri manages repositories, organizations, SSH keys and the account\n'
    printf 'on a Kavri server from the command line, with shell completion for\n'
    printf 'bash, zsh and fish.\n\n'
    printf '%%install\ncp -a %s/. %%{buildroot}/\n\n' "$root"
    printf '%%files\n'
    (cd "$root" && find . -type f | LC_ALL=C sort | sed 's|^\.||') | awk '
      /^\/usr\/share\/licenses\// { print "%license " $0; next }
      /^\/usr\/share\/doc\// { print "%doc " $0; next }
      { print }'
    printf '%%dir /usr/share/doc/kavri\n%%dir /usr/share/licenses/kavri\n'
  } >"$stage/kavri.rpmbuild"
  # No stripping, build-id links or other changes after the install: the
  # program is the one the release built.
  rpmbuild -bb --quiet --target "$machine-linux" \
    --define "_topdir $stage/top" \
    --define "_buildhost reproducible.kavri.invalid" \
    --define "use_source_date_epoch_as_buildtime 1" \
    --define "clamp_mtime_to_source_date_epoch 1" \
    --define "_binary_payload w6.xzdio" \
    --define "__os_install_post %{nil}" \
    --define "debug_package %{nil}" \
    --define "_build_id_links none" \
    "$stage/kavri.rpmbuild" >"$stage/log" 2>&1 || {
    cat "$stage/log" >&2
    return 1
  }
  file=$stage/top/RPMS/$machine/kavri-$version-1.$machine.rpm
  [ -f "$file" ] || {
    echo "rpmbuild made no $(basename "$file")" >&2
    return 1
  }
  mv "$file" "$dist/$name"
  rm -rf "$stage"
}

# release_rpm_sign RPM...: signs each rpm with KAVRI_GPG_KEY (unless this is
# an unsigned local build).
release_rpm_sign() {
  [ "${KAVRI_UNSIGNED:-}" = 1 ] && return 0
  local log
  log=$(mktemp)
  rpmsign --addsign --define "_gpg_name $KAVRI_GPG_KEY" --define "_gpg_digest_algo sha256" \
    --define "__gpg $(command -v gpg)" "$@" >"$log" 2>&1 || {
    cat "$log" >&2
    rm -f "$log"
    return 1
  }
  rm -f "$log"
}

# _gpg_sign FILE OUT [--clearsign]: OUT is FILE's armoured signature by
# KAVRI_GPG_KEY, detached unless --clearsign.
_gpg_sign() {
  local how=--detach-sign
  [ "${3:-}" = --clearsign ] && how=--clearsign
  gpg --batch --yes --quiet --local-user "$KAVRI_GPG_KEY" --digest-algo sha256 --armor "$how" \
    --output "$2" "$1"
}

# release_apt_repository OUT DEB...: writes the apt repository of the debs
# into OUT (which it replaces): the debs under pool/, a Packages index per
# architecture under dists/SUITE/COMPONENT/, and dists/SUITE/Release, with
# InRelease and Release.gpg signed by KAVRI_GPG_KEY unless this is an
# unsigned local build.
release_apt_repository() {
  local out=$1 deb arch dists index
  shift
  rm -rf "$out"
  mkdir -p "$out/pool/$KAVRI_APT_COMPONENT/k/kavri"
  cp "$@" "$out/pool/$KAVRI_APT_COMPONENT/k/kavri/"
  dists=$out/dists/$KAVRI_APT_SUITE
  for arch in amd64 arm64; do
    index=$dists/$KAVRI_APT_COMPONENT/binary-$arch
    mkdir -p "$index"
    (cd "$out" && dpkg-scanpackages --arch "$arch" pool /dev/null 2>/dev/null) >"$index/Packages"
    grep -q "^Architecture: $arch$" "$index/Packages" || {
      echo "the apt repository has no $arch package" >&2
      return 1
    }
    gzip -9n <"$index/Packages" >"$index/Packages.gz"
  done
  {
    printf 'Origin: kavri\nLabel: kavri\nSuite: %s\nCodename: %s\n' "$KAVRI_APT_SUITE" "$KAVRI_APT_SUITE"
    printf 'Date: %s\n' "$(LC_ALL=C date -u -R -d "@$SOURCE_DATE_EPOCH")"
    printf 'Architectures: amd64 arm64\nComponents: %s\n' "$KAVRI_APT_COMPONENT"
    printf 'Description: kavri, the command-line client for Kavri Git hosting\n'
    printf 'SHA256:\n'
    (cd "$dists" && find "$KAVRI_APT_COMPONENT" -type f | LC_ALL=C sort | while read -r index; do
      printf ' %s %s %s\n' "$(sha256sum <"$index" | cut -d' ' -f1)" "$(stat -c %s "$index")" "$index"
    done)
  } >"$dists/Release"
  if [ "${KAVRI_UNSIGNED:-}" != 1 ]; then
    _gpg_sign "$dists/Release" "$dists/InRelease" --clearsign
    _gpg_sign "$dists/Release" "$dists/Release.gpg"
  fi
  _normalize "$out"
}

# release_rpm_repository OUT RPM...: writes the rpm repository of the rpms
# into OUT (which it replaces), its metadata signed (repodata/repomd.xml.asc)
# by KAVRI_GPG_KEY unless this is an unsigned local build.
release_rpm_repository() {
  local out=$1
  shift
  rm -rf "$out"
  mkdir -p "$out"
  cp "$@" "$out/"
  # The index records the files' times.
  touch -d "@$SOURCE_DATE_EPOCH" "$out"/*.rpm
  createrepo_c --quiet --no-database --revision "$SOURCE_DATE_EPOCH" --set-timestamp-to-revision \
    "$out" >/dev/null
  if [ "${KAVRI_UNSIGNED:-}" != 1 ]; then
    _gpg_sign "$out/repodata/repomd.xml" "$out/repodata/repomd.xml.asc"
  fi
  _normalize "$out"
}

# release_packages NATIVE_BUILD_DIR VERSION DIST STAGE STATIC_BUILD_DIR...:
# the signed rpms of the static programs of the STATIC_BUILD_DIRs (x86-64 and
# aarch64), and the apt and rpm repositories of them and of DIST's debs of
# VERSION.
release_packages() {
  local build=$1 version=$2 dist=$3 stage=$4 made rpms=()
  shift 4
  ensure_packages "${KAVRI_REPOSITORY_PACKAGES[@]}"
  rm -f "$dist"/kavri-*.rpm
  for made in "$@"; do
    release_rpm "$build" "$version" "$dist" "$stage" "$made"
  done
  rpms=("$dist"/kavri-"$version"-1.*.rpm)
  release_rpm_sign "${rpms[@]}"
  release_apt_repository "$dist/apt" "$dist"/kavri_"$version"_*.deb
  release_rpm_repository "$dist/rpm" "${rpms[@]}"
}
