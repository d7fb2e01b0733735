#!/usr/bin/env bash
# Builds the static libcurl that kavri links, once, and prints its install
# prefix (holding include/ and lib/libcurl.a) on standard output.
#
# The sources are Debian's source package of the libcurl version installed on
# this machine, with Debian's patches applied, fetched through a private apt
# configuration (the system's sources are read, never changed). libcurl is
# configured for HTTP and HTTPS only, with OpenSSL and no other optional
# library. The result is cached under DEPS_DIR in a directory named after the
# version and a hash of everything that shapes the build, so later builds and
# other build directories reuse it.
#
# Usage: scripts/lib/build-curl.sh [DEPS_DIR]   (default: $KAVRI_DEPS_DIR or .deps)
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
deps=${1:-${KAVRI_DEPS_DIR:-$root/.deps}}

log() { printf 'build-curl: %s\n' "$*" >&2; }
die() {
  log "$*"
  exit 1
}

for tool in dpkg dpkg-query apt-get dpkg-source dpkg-buildflags make gcc sha256sum flock; do
  command -v "$tool" >/dev/null || die "$tool is needed (see scripts/lib/common.sh)"
done

# The packages of this machine's architecture: others may be installed beside
# them (multiarch), each with its own version.
arch=$(dpkg --print-architecture)
version=$(dpkg-query -W -f='${Version}' "libcurl4:$arch" 2>/dev/null) ||
  die "libcurl4 is not installed, so there is no version to build"
[ -n "$version" ] || die "libcurl4 is not installed, so there is no version to build"

# HTTP and HTTPS through OpenSSL, proxies and Basic authentication kept;
# every other protocol, optional library and unused feature left out. kavri
# stores no cookies, reads no netrc and speaks HTTP/1.1 only.
configure_flags=(
  --disable-shared --enable-static --with-pic
  --with-openssl --without-ca-bundle --without-ca-path --without-ca-fallback
  --without-libpsl --without-libidn2 --without-nghttp2 --without-nghttp3 --without-ngtcp2
  --without-brotli --without-zstd --without-zlib --without-libssh2 --without-libssh
  --without-librtmp --without-gssapi --without-hyper --without-libgsasl
  --disable-ldap --disable-ldaps --disable-ftp --disable-file --disable-dict --disable-gopher
  --disable-imap --disable-mqtt --disable-pop3 --disable-smtp --disable-telnet --disable-tftp
  --disable-smb --disable-rtsp --disable-websockets
  --disable-cookies --disable-netrc --disable-alt-svc --disable-hsts --disable-doh
  --disable-mime --disable-ntlm --disable-ntlm-wb --disable-kerberos-auth
  --disable-negotiate-auth --disable-aws --disable-tls-srp --disable-unix-sockets
  --disable-manual --disable-docs --disable-libcurl-option --disable-dependency-tracking
)
# Debian's hardening flags, without debugging information and without the
# flags that would tie the build (and the cache key) to the directory.
export DEB_BUILD_MAINT_OPTIONS=reproducible=-fixfilepath,-fixdebugpath
cflags="$(DEB_CFLAGS_MAINT_STRIP=-g dpkg-buildflags --get CFLAGS)"
cppflags="$(dpkg-buildflags --get CPPFLAGS)"
key=$(printf '%s\n' "$version" "${configure_flags[@]}" "$cflags" "$cppflags" \
  "$(gcc -dumpfullversion)" "$(dpkg-query -W -f='${Version}' "libssl-dev:$arch" 2>/dev/null || true)" |
  sha256sum | cut -c1-12)
prefix=$deps/curl-${version//[^A-Za-z0-9.+~-]/_}-$key

if [ -f "$prefix/.complete" ]; then
  printf '%s\n' "$prefix"
  exit 0
fi

mkdir -p "$deps"
# One build at a time, even when several configure runs start together.
exec {lock}>"$deps/.curl.lock"
flock "$lock"
if [ -f "$prefix/.complete" ]; then
  printf '%s\n' "$prefix"
  exit 0
fi

log "building libcurl $version into $prefix (once; takes a few minutes)"
work=$(mktemp -d "$deps/curl-build.XXXXXX")
trap 'rm -rf "$work"' EXIT

# A private apt configuration whose only sources are the deb-src twins of the
# system's deb entries, in either format.
apt_dir=$work/apt
mkdir -p "$apt_dir"/{sources,lists/partial,cache/archives/partial,preferences}
found=
for file in /etc/apt/sources.list.d/*.sources; do
  [ -f "$file" ] || continue
  sed -E 's/^Types:.*/Types: deb-src/' "$file" >"$apt_dir/sources/$(basename "$file")"
  found=1
done
lists=()
for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
  [ -f "$file" ] && lists+=("$file")
done
if [ ${#lists[@]} -gt 0 ]; then
  sed -nE 's/^[[:space:]]*deb([[:space:]])/deb-src\1/p' "${lists[@]}" >"$apt_dir/sources/system.list"
  [ -s "$apt_dir/sources/system.list" ] && found=1
fi
[ -n "$found" ] || die "no apt sources found in /etc/apt"
apt_opts=(
  -o Dir::Etc::SourceList=/dev/null -o "Dir::Etc::SourceParts=$apt_dir/sources"
  -o "Dir::State::Lists=$apt_dir/lists" -o "Dir::Cache=$apt_dir/cache"
  -o Dir::Etc::Preferences=/dev/null -o "Dir::Etc::PreferencesParts=$apt_dir/preferences"
  -o APT::Sandbox::User=root -q
)
apt-get "${apt_opts[@]}" update >&2
(cd "$work" && apt-get "${apt_opts[@]}" source --download-only "curl=$version" >&2)
# dpkg-source checks the files against the .dsc, which apt checked against the
# signed index, and applies Debian's patches.
dpkg-source -x "$work"/curl_*.dsc "$work/src" >&2

cd "$work/src"
./configure --prefix="$prefix" CFLAGS="$cflags" CPPFLAGS="$cppflags" \
  "${configure_flags[@]}" >"$work/configure.log" 2>&1 || {
  tail -n 40 "$work/configure.log" >&2
  die "configure failed"
}
jobs=$(nproc 2>/dev/null || echo 2)
make -C lib -j"$jobs" >"$work/make.log" 2>&1 || {
  tail -n 40 "$work/make.log" >&2
  die "make failed"
}
rm -rf "$prefix"
{ make -C lib install && make -C include install; } >"$work/install.log" 2>&1 || {
  tail -n 40 "$work/install.log" >&2
  die "make install failed"
}
touch "$prefix/.complete"
printf '%s\n' "$prefix"
