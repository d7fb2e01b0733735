# The checks of the rpms and of the apt and rpm repositories of a release, as
# users meet them, for scripts/test-release. Source after release-repos.sh
# and release-aarch64.sh. The repositories are served over HTTP on loopback
# from a folder of "published" files, into which each step publishes a
# release (or a tampered copy of one), as the download page would.

# Packages of the checks beyond the release's: dnf installs from the rpm
# repository.
KAVRI_REPOSITORY_CHECK_PACKAGES=(dnf)

# _show PATTERN LOG: the lines of LOG that tell what happened, for the
# transcript.
_show() {
  grep -E "$1" "$2" || true
}

# repos_serve DIR: serves DIR on 127.0.0.1 at a free port until
# repos_serve_stop; sets REPOS_URL, its address.
repos_serve() {
  local dir=$1 fifo line fd
  fifo=$(mktemp -u)
  mkfifo "$fifo"
  python3 -u -m http.server --bind 127.0.0.1 --directory "$dir" 0 >"$fifo" 2>/dev/null &
  REPOS_SERVER_PID=$!
  # Open for both ends, the FIFO does not block its opening; the read ends
  # with the server's first line, once it listens.
  exec {fd}<>"$fifo"
  read -r -t 60 -u "$fd" line || fail "the repositories' HTTP server did not start"
  exec {fd}<&-
  rm -f "$fifo"
  REPOS_URL=http://127.0.0.1:$(sed -n 's/.* port \([0-9]*\) .*/\1/p' <<<"$line")
}

# repos_serve_stop: ends the server of repos_serve, if it runs.
repos_serve_stop() {
  if [ -n "${REPOS_SERVER_PID:-}" ]; then
    kill "$REPOS_SERVER_PID" 2>/dev/null || true
    wait "$REPOS_SERVER_PID" 2>/dev/null || true
    REPOS_SERVER_PID=
  fi
}

# repos_publish DIST PUBLISHED: makes DIST's repositories and KEYS the ones
# PUBLISHED serves.
repos_publish() {
  rm -rf "$2/apt" "$2/rpm"
  mkdir -p "$2"
  cp -a "$1/apt" "$1/rpm" "$1/KEYS" "$2/"
}

# repos_newer_release VERSION NEWER OUT STAGE: the debs, rpms and
# repositories of version NEWER in OUT, packaged like VERSION's from the
# same builds, as the next release would be: later, so that its files are
# newer too (apt asks the server for its indexes only if they changed since
# the last time, and the server answers by their times).
repos_newer_release() {
  local newer=$2 out=$3 stage=$4
  local shared=${KAVRI_BUILD_DIR:-build} static=${KAVRI_STATIC_BUILD_DIR:-build-release}
  local SOURCE_DATE_EPOCH
  SOURCE_DATE_EPOCH=$(date +%s)
  local made deb
  mkdir -p "$out/debs" "$stage"
  # The debs take their names from the builds' version: renamed for NEWER.
  for made in "$shared" "$KAVRI_AARCH64_DEB_BUILD_DIR"; do
    release_deb "$shared" "$newer" "$out/debs" "$stage" "$made"
    deb=$(build_artefact "$made" .deb)
    mv "$out/debs/$deb" "$out/kavri_${newer}_$(build_manifest "$made" deb_architecture).deb"
  done
  rmdir "$out/debs"
  release_packages "$shared" "$newer" "$out" "$stage" "$static" "$KAVRI_AARCH64_BUILD_DIR"
}

# repos_check_arm64 DIST VERSION WORK: apt, configured as the README says
# with the repository of DIST alone and for arm64, verifies its signature
# and fetches the arm64 package, which is DIST's. Needs REPOS_URL serving
# DIST's repository.
repos_check_arm64() {
  local dist=$1 version=$2 apt=$3/apt-arm64 options
  mkdir -p "$apt/lists/partial" "$apt/cache/archives/partial" "$apt/parts" "$apt/get"
  cp "$dist/KEYS" "$apt/kavri.asc"
  echo "deb [signed-by=$apt/kavri.asc] $REPOS_URL/apt $KAVRI_APT_SUITE $KAVRI_APT_COMPONENT" >"$apt/sources.list"
  options=(-o Dir::Etc::sourcelist="$apt/sources.list" -o Dir::Etc::sourceparts="$apt/parts"
    -o Dir::State::Lists="$apt/lists" -o Dir::Cache="$apt/cache" -o Dir::State::status=/dev/null
    -o APT::Architecture=arm64 -o APT::Architectures=arm64 -o APT::Sandbox::User=root)
  apt-get -q "${options[@]}" update >"$apt/log" 2>&1 || { cat "$apt/log" >&2; fail "apt-get update of the arm64 repository"; }
  (cd "$apt/get" && apt-get -q "${options[@]}" download kavri >>"$apt/log" 2>&1) ||
    { cat "$apt/log" >&2; fail "apt-get download kavri for arm64"; }
  cmp -s "$apt/get/kavri_${version}_arm64.deb" "$dist/kavri_${version}_arm64.deb" ||
    fail "apt fetched for arm64: $(ls "$apt/get")"
  echo "arm64: apt-get download kavri fetched kavri_${version}_arm64.deb, signature verified"
}

# _apt_tamper DIR: DIR's apt repository offers version 9.9.9 in its amd64
# index, with the checksums of Release and InRelease made to match, but
# without the key: the signature no longer fits.
_apt_tamper() {
  local dists=$1/apt/dists/$KAVRI_APT_SUITE index old new
  index=$KAVRI_APT_COMPONENT/binary-amd64
  sed -i 's/^Version: .*/Version: 9.9.9/' "$dists/$index/Packages"
  gzip -9n <"$dists/$index/Packages" >"$dists/$index/Packages.gz"
  for file in "$index/Packages" "$index/Packages.gz"; do
    old=$(awk -v f="$file" '$3 == f { print $1 " " $2; exit }' "$dists/Release")
    new="$(sha256sum <"$dists/$file" | cut -d' ' -f1) $(stat -c %s "$dists/$file")"
    sed -i "s/$old/$new/" "$dists/Release" "$dists/InRelease"
  done
}

# repos_check_apt SYSROOT PUBLISHED DIST NEWER_DIST VERSION NEWER: in the
# Debian of SYSROOT (root), adds the repository as the README says,
# installs kavri from it, upgrades to NEWER when that is published, and
# refuses a tampered one. Prints apt's lines that tell it.
repos_check_apt() {
  local sysroot=$1 published=$2 dist=$3 newer_dist=$4 version=$5 newer=$6 log=$1/tmp/apt-repo.log policy
  cp "$dist/KEYS" "$sysroot/etc/apt/keyrings/kavri.asc" 2>/dev/null || {
    mkdir -p "$sysroot/etc/apt/keyrings"
    cp "$dist/KEYS" "$sysroot/etc/apt/keyrings/kavri.asc"
  }
  echo "deb [signed-by=/etc/apt/keyrings/kavri.asc] $REPOS_URL/apt $KAVRI_APT_SUITE $KAVRI_APT_COMPONENT" \
    >"$sysroot/etc/apt/sources.list.d/kavri.list"
  cat "$sysroot/etc/apt/sources.list.d/kavri.list"
  repos_publish "$dist" "$published"
  in_chroot apt-get update >"$log" 2>&1 || { cat "$log" >&2; fail "apt-get update with the kavri repository"; }
  _show "$REPOS_URL" "$log"
  in_chroot env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends kavri \
    >"$log" 2>&1 || { cat "$log" >&2; fail "apt-get install kavri from the repository"; }
  _show '^(Get|Setting up).* kavri' "$log"
  [ "$(in_chroot dpkg-query -W -f='${Version}' kavri)" = "$version" ] || fail "apt installed another kavri"
  in_chroot kavri --help | grep -q '^Usage:' || fail "kavri --help after apt-get install kavri"

  repos_publish "$newer_dist" "$published"
  in_chroot apt-get update >"$log" 2>&1 || { cat "$log" >&2; fail "apt-get update to $newer"; }
  in_chroot env DEBIAN_FRONTEND=noninteractive apt-get upgrade -y >"$log" 2>&1 ||
    { cat "$log" >&2; fail "apt-get upgrade to $newer"; }
  _show '^(Get|Unpacking|Setting up).* kavri' "$log"
  [ "$(in_chroot dpkg-query -W -f='${Version}' kavri)" = "$newer" ] ||
    fail "apt-get upgrade left kavri $(in_chroot dpkg-query -W -f='${Version}' kavri)"
  in_chroot kavri --help | grep -q '^Usage:' || fail "kavri --help after apt-get upgrade"

  # apt keeps the indexes it has, warns, and ends with status 0.
  _apt_tamper "$published"
  in_chroot apt-get update >"$log" 2>&1 || true
  grep -q 'BADSIG' "$log" || { cat "$log" >&2; fail "apt took the tampered Release"; }
  _show '^(W|E):' "$log"
  policy=$(in_chroot apt-cache policy kavri)
  grep -q "Candidate: $newer$" <<<"$policy" && ! grep -qF 9.9.9 <<<"$policy" ||
    fail "after the tampered Release apt offers: $policy"
  echo "apt: the tampered Release is refused; the candidate stays $newer"
  rm -f "$sysroot/etc/apt/sources.list.d/kavri.list"
}

# repos_check_rpm DIST NEWER_DIST VERSION NEWER WORK: with Debian's rpm
# (root), the rpms verify with KEYS and not once changed; each installs into
# a root of its own and runs there (the aarch64 one under qemu-user), and
# the x86-64 one upgrades to NEWER.
repos_check_rpm() {
  local dist=$1 newer_dist=$2 version=$3 newer=$4 work=$5 machine root rpm file
  for machine in x86_64 aarch64; do
    root=$work/rpm-root-$machine
    rpm=$dist/kavri-$version-1.$machine.rpm
    mkdir -p "$root"
    rpm --root "$root" --import "$dist/KEYS"
    rpm --root "$root" -K "$rpm" | tee /dev/stderr | grep -q ': digests signatures OK$' ||
      fail "rpm -K $(basename "$rpm")"
    rpm --root "$root" -i --ignorearch --force-debian "$rpm" || fail "rpm -i $(basename "$rpm")"
    for file in /usr/bin/kavri /usr/share/bash-completion/completions/kavri \
      /usr/share/zsh/site-functions/_kavri /usr/share/fish/vendor_completions.d/kavri.fish \
      /usr/share/man/man1/kavri.1.gz /usr/share/man/man1/kavri-repo-create.1.gz \
      /usr/share/licenses/kavri/THIRD-PARTY-NOTICES.txt /usr/share/licenses/kavri/LICENSE; do
      [ -f "$root$file" ] || fail "the $machine rpm installs no $file"
    done
    if [ "$machine" = x86_64 ]; then
      chroot "$root" /usr/bin/kavri --help | grep -q '^Usage:' || fail "kavri --help in the rpm's root"
      chroot "$root" /usr/bin/kavri completion bash | cmp -s - "$root/usr/share/bash-completion/completions/kavri" ||
        fail "the rpm's bash completion is not the program's"
    else
      qemu-aarch64 "$root/usr/bin/kavri" --help | grep -q '^Usage:' || fail "the aarch64 rpm's kavri --help"
    fi
    echo "$(rpm --root "$root" -q kavri): installed into its own root, runs"
  done
  # A changed byte of the payload: the signature no longer fits.
  cp "$dist/kavri-$version-1.x86_64.rpm" "$work/tampered.rpm"
  printf 'X' | dd of="$work/tampered.rpm" bs=1 seek=$(($(stat -c %s "$work/tampered.rpm") - 100)) conv=notrunc status=none
  if rpm --root "$work/rpm-root-x86_64" -K "$work/tampered.rpm" >/dev/null 2>&1; then
    fail "rpm -K accepts a changed rpm"
  fi
  root=$work/rpm-root-x86_64
  rpm --root "$root" -U --force-debian "$newer_dist/kavri-$newer-1.x86_64.rpm" || fail "rpm -U to $newer"
  [ "$(rpm --root "$root" -q --qf '%{VERSION}' kavri)" = "$newer" ] || fail "rpm -U left $(rpm --root "$root" -q kavri)"
  chroot "$root" /usr/bin/kavri --help | grep -q '^Usage:' || fail "kavri --help after rpm -U"
  echo "rpm -U: $(rpm --root "$root" -q kavri)"
}

# repos_check_dnf PUBLISHED DIST NEWER_DIST VERSION NEWER WORK: Debian's dnf,
# with the repository configured as the README says and nothing else,
# installs kavri into an empty root, upgrades it to NEWER when that is
# published, and refuses the repository once its metadata is changed.
repos_check_dnf() {
  local published=$1 dist=$2 newer_dist=$3 version=$4 newer=$5 dnf=$6/dnf log=$6/dnf.log
  mkdir -p "$dnf/repos.d" "$dnf/root"
  printf '[main]\ngpgcheck=1\nrepo_gpgcheck=1\ninstall_weak_deps=False\n' >"$dnf/dnf.conf"
  printf '[kavri]\nname=kavri\nbaseurl=%s/rpm\nenabled=1\ngpgcheck=1\nrepo_gpgcheck=1\ngpgkey=%s/KEYS\n' \
    "$REPOS_URL" "$REPOS_URL" >"$dnf/repos.d/kavri.repo"
  dnf_in() {
    dnf -y --installroot="$dnf/root" --releasever=1 --config="$dnf/dnf.conf" \
      --setopt=reposdir="$dnf/repos.d" --setopt=cachedir="$dnf/cache" "$@"
  }
  repos_publish "$dist" "$published"
  dnf_in install kavri >"$log" 2>&1 || { cat "$log" >&2; fail "dnf install kavri"; }
  _show 'Importing GPG key|Installing *:' "$log"
  chroot "$dnf/root" /usr/bin/kavri --help | grep -q '^Usage:' || fail "kavri --help after dnf install"
  repos_publish "$newer_dist" "$published"
  dnf_in --refresh upgrade >"$log" 2>&1 || { cat "$log" >&2; fail "dnf upgrade"; }
  _show 'Upgrading *:' "$log"
  [ "$(rpm --root "$dnf/root" -q --qf '%{VERSION}' kavri)" = "$newer" ] ||
    fail "dnf upgrade left $(rpm --root "$dnf/root" -q kavri)"
  sed -i 's|<revision>|<revision>1|' "$published/rpm/repodata/repomd.xml"
  if dnf_in --refresh upgrade >"$log" 2>&1; then
    cat "$log" >&2
    fail "dnf accepted a changed repomd.xml"
  fi
  grep -i 'signature' "$log" || { cat "$log" >&2; fail "dnf refused the changed repomd.xml for another reason"; }
  echo "dnf: the changed repomd.xml is refused"
}
