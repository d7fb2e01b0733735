#!/usr/bin/env bash
# Builds the static libcurl that kavri links, once, and prints its install
# prefix (holding include/ and lib/libcurl.a) on standard output.
#
# Given a GNU triplet HOST other than this machine's (aarch64-linux-gnu, say),
# it cross-builds for that machine with Debian's cross compiler HOST-gcc,
# against the OpenSSL of Debian's package for that architecture (multiarch,
# e.g. libssl-dev:arm64).
#
# The sources are Debian's source package of the libcurl version installed on
# this machine, with Debian's patches applied, fetched through a private apt
# configuration (the system's sources are read, never changed). libcurl is
# configured for HTTP and HTTPS only, with OpenSSL and no other optional
# library. The result is cached under DEPS_DIR in a directory named after the
# version and a hash of everything that shapes the build, so later builds and
# other build directories reuse it.
#
# Usage: scripts/lib/build-curl.sh [DEPS_DIR [HOST]]
#   (default: $KAVRI_DEPS_DIR or .deps, and this machine)
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
deps=${1:-${KAVRI_DEPS_DIR:-$root/.deps}}
host=${2:-}

log() { printf 'build-curl: %s\n' "$*" >&2; }
die() {
  log "$*"
  exit 1
}

cc=gcc
if [ -n "$host" ] && [ "$host" != "$(gcc -dumpmachine)" ]; then
  cc=$host-gcc
else
  host=
fi
for tool in dpkg dpkg-query dpkg-architecture apt-get dpkg-source dpkg-buildflags make "$cc" sha256sum \
  flock; do
  command -v "$tool" >/dev/null || die "$tool is needed (see scripts/lib/common.sh)"
done
# Packages are named with their architecture: with another architecture's
# copy installed too (multiarch), a bare name would match both.
build_arch=$(dpkg --print-architecture)
host_arch=$(dpkg-architecture ${host:+-t"$host"} -qDEB_HOST_ARCH 2>/dev/null)

version=$(dpkg-query -W -f='${Version}' "libcurl4:$build_arch" 2>/dev/null) ||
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
# The flags are those of the host architecture.
export DEB_BUILD_MAINT_OPTIONS=reproducible=-fixfilepath,-fixdebugpath
buildflags=(env CC="$cc" dpkg-architecture -a"$host_arch" -c dpkg-buildflags)
cflags="$(DEB_CFLAGS_MAINT_STRIP=-g "${buildflags[@]}" --get CFLAGS)"
cppflags="$("${buildflags[@]}" --get CPPFLAGS)"
cross=()
if [ -n "$host" ]; then
  # configure finds the host's OpenSSL through its pkg-config files alone.
  cross=(--host="$host" CC="$cc" PKG_CONFIG_LIBDIR="/usr/lib/$host/pkgconfig:/usr/share/pkgconfig")
fi
key=$(printf '%s\n' "$version" "${configure_flags[@]}" "$cflags" "$cppflags" \
  "$($cc -dumpfullversion)" \
  "$(dpkg-query -W -f='${Version}' "libssl-dev:$host_arch" 2>/dev/null || true)" "${cross[@]}" |
  sha256sum | cut -c1-12)
prefix=$deps/curl-${version//[^A-Za-z0-9.+~-]/_}${host:+-$host}-$key
if [ -n "$host" ] && ! dpkg-query -W -f='${Status}' "libssl-dev:$host_arch" 2>/dev/null |
  grep -q 'install ok installed'; then
  die "libssl-dev:$host_arch is needed to build for $host"
fi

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
./configure --prefix="$prefix" CFLAGS="$cflags" CPPFLAGS="$cppflags" "${cross[@]}" \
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
