# The keys that sign a release, shared by scripts/release,
# scripts/release-windows and the release tests. Source it from the
# repository's root, after common.sh.
#
# A release is signed, or it is explicitly an unsigned local build:
# KAVRI_UNSIGNED=1 (or scripts/release --unsigned) lets it go without keys,
# and then every step says so.

# unsigned_banner: tells, loudly and on standard error, that nothing is signed.
unsigned_banner() {
  cat >&2 <<'EOF'
##############################################################################
##  UNSIGNED LOCAL BUILD (KAVRI_UNSIGNED=1): neither SHA256SUMS, the rpms   ##
##  and the apt and rpm repositories, nor the Windows program and           ##
##  installer are signed. Do not publish these files.                       ##
##############################################################################
EOF
}

# release_require_keys [gpg] [windows]: fails, naming what is missing,
# unless the keys of a signed release are at hand: with "gpg" KAVRI_GPG_KEY,
# a secret key of the GnuPG home, and with "windows" KAVRI_SIGN_CERT and
# KAVRI_SIGN_KEY, the Authenticode certificate and key files, and
# KAVRI_TSA_URL, the time-stamping authority (which only a local build,
# KAVRI_LOCAL_BUILD=1, goes without); KAVRI_SIGNATURES_FROM, the signatures
# of a published release, stands for all three. With KAVRI_UNSIGNED=1 it
# shows the banner instead. Meant to run before anything is built.
release_require_keys() {
  if [ "${KAVRI_UNSIGNED:-}" = 1 ]; then
    unsigned_banner
    return 0
  fi
  local missing=() what=" $* "
  if [[ $what != *" gpg "* ]]; then
    :
  elif [ -z "${KAVRI_GPG_KEY:-}" ]; then
    missing+=("KAVRI_GPG_KEY (the GnuPG key that signs SHA256SUMS) is not set")
  elif ! gpg --batch --list-secret-keys "$KAVRI_GPG_KEY" >/dev/null 2>&1; then
    missing+=("KAVRI_GPG_KEY: no secret key '$KAVRI_GPG_KEY' in ${GNUPGHOME:-~/.gnupg}")
  fi
  if [[ $what == *" windows "* ]] && [ -z "${KAVRI_SIGNATURES_FROM:-}" ]; then
    local name
    for name in KAVRI_SIGN_CERT KAVRI_SIGN_KEY; do
      if [ -z "${!name:-}" ]; then
        missing+=("$name (the Authenticode $([ $name = KAVRI_SIGN_CERT ] && echo certificate || echo private key) of the Windows files, PEM) is not set")
      elif [ ! -r "${!name}" ]; then
        missing+=("$name: cannot read ${!name}")
      fi
    done
    if [ -z "${KAVRI_TSA_URL:-}" ] && [ "${KAVRI_LOCAL_BUILD:-}" != 1 ]; then
      missing+=("KAVRI_TSA_URL (the RFC 3161 time-stamping authority that timestamps the Windows signatures) is not set; a local build signed without timestamps sets KAVRI_LOCAL_BUILD=1")
    fi
  fi
  [ ${#missing[@]} -eq 0 ] && return 0
  {
    echo "A release is signed, and these keys are missing:"
    printf '  %s\n' "${missing[@]}"
    echo "For an unsigned local build, set KAVRI_UNSIGNED=1 (scripts/release --unsigned)."
  } >&2
  return 1
}

# test_gpg_key HOME: makes a throw-away signing key in a new GnuPG home HOME
# and prints its fingerprint. The caller stops its agent with
# GNUPGHOME=HOME gpgconf --kill all.
test_gpg_key() {
  mkdir -m 0700 "$1"
  GNUPGHOME=$1 gpg --batch --quiet --passphrase '' \
    --quick-gen-key 'kavri release test <release-test@kavri.invalid>' ed25519 sign never 2>/dev/null
  GNUPGHOME=$1 gpg --batch --with-colons --list-secret-keys |
    awk -F: '$1 == "fpr" { print $10; exit }'
}

# test_authenticode_keys DIR: makes a throw-away code-signing CA (DIR/ca.pem)
# and a certificate it issued, and exports KAVRI_SIGN_CERT and KAVRI_SIGN_KEY.
test_authenticode_keys() {
  local keys=$1
  mkdir -p "$keys"
  _test_ca_and_certificate "$keys" ca sign "kavri test CA" "kavri test signer" 2 codeSigning
  export KAVRI_SIGN_CERT=$keys/sign.pem KAVRI_SIGN_KEY=$keys/sign.key
}

# _test_ca_and_certificate DIR CA NAME CA_CN CN DAYS USAGE: a throw-away CA
# (DIR/CA.pem and DIR/CA.key, common name CA_CN) and a certificate it issued
# for the extended key usage USAGE (DIR/NAME.pem and DIR/NAME.key, common
# name CN), both valid for DAYS days.
_test_ca_and_certificate() {
  local dir=$1 ca=$2 name=$3 ca_cn=$4 cn=$5 days=$6 usage=$7
  openssl req -x509 -newkey rsa:2048 -nodes -days "$days" -subj "/CN=$ca_cn" \
    -addext basicConstraints=critical,CA:true -addext keyUsage=critical,keyCertSign \
    -keyout "$dir/$ca.key" -out "$dir/$ca.pem" 2>/dev/null
  openssl req -newkey rsa:2048 -nodes -subj "/CN=$cn" \
    -keyout "$dir/$name.key" -out "$dir/$name.csr" 2>/dev/null
  printf 'basicConstraints=CA:false\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=%s\n' \
    "$usage" >"$dir/$name.ext"
  openssl x509 -req -in "$dir/$name.csr" -CA "$dir/$ca.pem" -CAkey "$dir/$ca.key" \
    -CAcreateserial -days "$days" -extfile "$dir/$name.ext" -out "$dir/$name.pem" 2>/dev/null
}

# test_tsa_start DIR: runs a time-stamping authority of its own on loopback
# (tests/release/tsa.py) until test_tsa_stop, with a CA and a certificate
# made in DIR (DIR/tsa-ca.pem is the CA) for ten years, and its clock stopped
# at the time it starts; exports KAVRI_TSA_URL, its address.
test_tsa_start() {
  local dir=$1 port
  mkdir -p "$dir"
  _test_ca_and_certificate "$dir" tsa-ca tsa "kavri test TSA CA" "kavri test TSA" 3650 \
    critical,timeStamping
  mkfifo "$dir/ready"
  python3 -B tests/release/tsa.py "$dir" "$(date +%s)" "$dir/ready" &
  KAVRI_TEST_TSA_PID=$!
  # Opened for both ends, the FIFO does not block its opening; the read
  # ends when the authority listens, or gives up should it have died.
  exec {ready}<>"$dir/ready"
  read -r -t 60 -u "$ready" port || fail "the test time-stamping authority did not start"
  exec {ready}<&-
  export KAVRI_TSA_URL=http://127.0.0.1:$port
}

# test_tsa_stop: ends the authority of test_tsa_start, if it runs.
test_tsa_stop() {
  if [ -n "${KAVRI_TEST_TSA_PID:-}" ]; then
    kill "$KAVRI_TEST_TSA_PID" 2>/dev/null || true
    wait "$KAVRI_TEST_TSA_PID" 2>/dev/null || true
    KAVRI_TEST_TSA_PID=
  fi
}

# verify_authenticode CA TSA_CA FILE...: each FILE's Authenticode signature
# verifies against the CA certificate CA and carries a timestamp whose
# authority verifies against TSA_CA, now and a day after the end of the
# signing certificate, KAVRI_SIGN_CERT (faketime); prints the timestamp of
# each and fails naming the first that does not.
verify_authenticode() {
  local ca=$1 tsa_ca=$2 file log expired
  shift 2
  expired=$(($(date -d "$(openssl x509 -enddate -noout -in "$KAVRI_SIGN_CERT" | cut -d= -f2)" +%s) + 86400))
  log=$(mktemp)
  for file in "$@"; do
    osslsigncode verify -CAfile "$ca" -TSA-CAfile "$tsa_ca" -in "$file" >"$log" 2>&1 &&
      grep -q '^[[:space:]]*Timestamp time: ' "$log" || {
      cat "$log" >&2
      rm -f "$log"
      fail "the signature of $(basename "$file") does not verify with a timestamp"
    }
    echo "$(basename "$file"): $(grep -m1 -o 'Timestamp time: .*' "$log")"
    TZ=UTC faketime -f "@$(date -u -d "@$expired" '+%Y-%m-%d %H:%M:%S')" \
      osslsigncode verify -CAfile "$ca" -TSA-CAfile "$tsa_ca" -in "$file" >"$log" 2>&1 || {
      cat "$log" >&2
      rm -f "$log"
      fail "the signature of $(basename "$file") does not verify once its certificate expired"
    }
    echo "$(basename "$file"): verifies on $(date -u -d "@$expired" '+%F %T') UTC, after the certificate's end"
  done
  rm -f "$log"
}

# release_sign_sums DIST: signs DIST/SHA256SUMS with KAVRI_GPG_KEY into
# SHA256SUMS.asc and exports the public key as DIST/KEYS; for an unsigned
# local build, leaves DIST/UNSIGNED instead and shows the banner again.
release_sign_sums() {
  local dist=$1
  if [ "${KAVRI_UNSIGNED:-}" = 1 ]; then
    echo "An unsigned local build: nothing in this folder is signed." >"$dist/UNSIGNED"
    unsigned_banner
    return 0
  fi
  gpg --batch --yes --local-user "$KAVRI_GPG_KEY" --armor --detach-sign \
    --output "$dist/SHA256SUMS.asc" "$dist/SHA256SUMS"
  gpg --batch --armor --export "$KAVRI_GPG_KEY" >"$dist/KEYS"
  echo "SHA256SUMS signed by $(gpg --batch --with-colons --fingerprint "$KAVRI_GPG_KEY" |
    awk -F: '$1 == "fpr" { print $10; exit }')"
}
