#!/bin/sh
# Makes the certificates of the fake service into one folder, fresh for every
# test run:
#   makecerts.sh DIR
# DIR/ca.pem                      the test CA the client is told to trust
# DIR/server.{pem,key}            127.0.0.1, ::1, localhost and service.test, signed by the test CA
# DIR/otherhost.{pem,key}         only other.test, signed by the test CA
# DIR/expired.{pem,key}           the server's names, signed by the test CA, expired in 2020
# DIR/untrusted.{pem,key}         the server's names, signed by a CA nobody trusts
set -eu
dir=$1
mkdir -p "$dir"
cd "$dir"
umask 077

names="subjectAltName=DNS:localhost,DNS:service.test,IP:127.0.0.1,IP:::1"

newkey() { openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$1" 2>/dev/null; }

# ca NAME: a self-signed CA.
makeca() {
    newkey "$1.key"
    openssl req -x509 -new -key "$1.key" -out "$1.pem" -days 30 -subj "/CN=Tarnwick test CA $1" \
        -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
}

# leaf NAME CA SAN [STARTDATE ENDDATE]: a server certificate signed by CA.
leaf() {
    newkey "$1.key"
    openssl req -new -key "$1.key" -out "$1.csr" -subj "/CN=$1" 2>/dev/null
    printf '%s\nextendedKeyUsage=serverAuth\nbasicConstraints=CA:FALSE\n' "$3" >"$1.ext"
    if [ $# -ge 5 ]; then
        # openssl x509 cannot set dates in the past; the small CA database of "openssl ca" can.
        mkdir -p "ca-$2.db"
        : >"ca-$2.db/index.txt"
        [ -f "ca-$2.db/serial" ] || echo 1000 >"ca-$2.db/serial"
        cat >"ca-$2.db/ca.cnf" <<CNF
[ca]
default_ca = testca
[testca]
database = $PWD/ca-$2.db/index.txt
new_certs_dir = $PWD/ca-$2.db
serial = $PWD/ca-$2.db/serial
default_md = sha256
policy = anything
[anything]
commonName = supplied
CNF
        openssl ca -batch -notext -config "ca-$2.db/ca.cnf" -cert "$2.pem" -keyfile "$2.key" -in "$1.csr" \
            -out "$1.pem" -startdate "$4" -enddate "$5" -extfile "$1.ext" 2>/dev/null
    else
        openssl x509 -req -in "$1.csr" -CA "$2.pem" -CAkey "$2.key" -CAcreateserial -days 30 \
            -extfile "$1.ext" -out "$1.pem" 2>/dev/null
    fi
    rm -f "$1.csr" "$1.ext"
}

makeca ca
makeca rogueca
leaf server ca "$names"
leaf otherhost ca "subjectAltName=DNS:other.test"
leaf expired ca "$names" 20200101000000Z 20200201000000Z
leaf untrusted rogueca "$names"
rm -rf rogueca.key ca.srl rogueca.srl ca-*.db
chmod 644 ./*.pem
