#!/usr/bin/env bash
# Makes the certificates the TLS tests use, in the folder given as $1 (created if
# missing), with Debian's openssl. Nothing here is kept: every run makes new keys.
#   ca.pem               the test authority
#   server.pem/.key      for localhost and 127.0.0.1, signed by ca.pem
#   other-ca.pem         an authority nobody trusts
#   foreign.pem/.key     for localhost and 127.0.0.1, signed by other-ca.pem
#   expired.pem/.key     for localhost and 127.0.0.1, signed by ca.pem, valid only in 2020
#   wrong-name.pem/.key  for other.example only, signed by ca.pem
#   not-a-cert.pem       a PEM file without a certificate
# Keys are P-256; MAKE_TLS_CERTS_KEY=rsa makes RSA 2048 keys instead (as HANA's own
# certificates mostly are).
set -euo pipefail
dir="$1"
mkdir -p "$dir"
cd "$dir"

key() {
  if [ "${MAKE_TLS_CERTS_KEY:-ec}" = rsa ]; then
    openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out "$1" 2>/dev/null
  else
    openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$1" 2>/dev/null
  fi
}

authority() {  # NAME CN
  key "$1.key"
  openssl req -x509 -new -key "$1.key" -subj "/CN=$2" -days 3650 -out "$1.pem" \
    -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign
}

# A leaf for NAME, signed by authority CA, with the subjectAltName SAN; the validity is
# given to "openssl ca" as START END (YYMMDDHHMMSSZ).
leaf() {  # NAME CA SAN START END
  key "$1.key"
  local cn="${3%%,*}"
  openssl req -new -key "$1.key" -subj "/CN=${cn#DNS:}" -out "$1.csr"
  rm -rf "ca-$1" && mkdir "ca-$1" && : >"ca-$1/index.txt" && echo 1000 >"ca-$1/serial"
  cat >"ca-$1/ca.cnf" <<CNF
[ca]
default_ca = test
[test]
dir = ca-$1
database = ca-$1/index.txt
serial = ca-$1/serial
new_certs_dir = ca-$1
default_md = sha256
policy = anything
copy_extensions = none
unique_subject = no
[anything]
commonName = supplied
[leaf]
basicConstraints = CA:FALSE
keyUsage = digitalSignature
extendedKeyUsage = serverAuth
subjectAltName = $3
CNF
  openssl ca -batch -notext -config "ca-$1/ca.cnf" -extensions leaf -cert "$2.pem" \
    -keyfile "$2.key" -startdate "$4" -enddate "$5" -in "$1.csr" -out "$1.pem" 2>/dev/null
  rm -rf "ca-$1" "$1.csr"
}

authority ca "moltrix test CA"
authority other-ca "some other CA"
leaf server ca "DNS:localhost,IP:127.0.0.1" 200101000000Z 491231235959Z
leaf foreign other-ca "DNS:localhost,IP:127.0.0.1" 200101000000Z 491231235959Z
leaf expired ca "DNS:localhost,IP:127.0.0.1" 200101000000Z 200102000000Z
leaf wrong-name ca "DNS:other.example" 200101000000Z 491231235959Z
printf -- '-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n' >not-a-cert.pem
