#!/usr/bin/env bash
# Runs brd_ingest_bench against a collector of its own: a new data folder with a storage, a
# collector with a UDP, a TCP and a TLS listener on 127.0.0.1 (the TLS certificate issued by a
# CA made here, which the bench checks), a queue of 1,000,000 messages, started and stopped by
# this script. Every argument after the script's own options goes to brd_ingest_bench.
#
#   bench/ingest_collector.sh [--build DIR] [--ports UDP,TCP,TLS] [--transports udp,tcp,octet,tls]
#                             [brd_ingest_bench options...]
#
# Examples, from the repository folder after a build:
#   bench/ingest_collector.sh --messages 200000 --connections 1,4 --udp-rate 50000 --rounds 3
#   bench/ingest_collector.sh --transports udp --connections 1 --messages 100000 \
#       --udp-rate 20000 --udp-sources 100000
set -euo pipefail

build=build
ports=15514,15601,15602
transports=udp,tcp,octet,tls
while [ $# -gt 0 ]; do
  case "$1" in
    --build) build=$2; shift 2 ;;
    --ports) ports=$2; shift 2 ;;
    --transports) transports=$2; shift 2 ;;
    *) break ;;
  esac
done
IFS=, read -r udp_port tcp_port tls_port <<<"$ports"
collector=$build/BrdCollector/Brd7Collector
bench=$build/bench/brd_ingest_bench
for program in "$collector" "$bench"; do
  [ -x "$program" ] || { echo "no $program: build first (bash scripts/build.sh)" >&2; exit 1; }
done

work=$(mktemp -d /tmp/brd-ingest.XXXXXX)
export BRINDLE_PROGRAMDATA=$work
D=$work/Brindle7
collector_pid=
cleanup() {
  if [ -n "$collector_pid" ]; then kill "$collector_pid" 2>/dev/null; wait "$collector_pid" || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

# The storage the server would make, and the collector's configuration.
"$bench" --init-storage "$work/storage"
mkdir -p "$D/storage/config" "$D/collector/config" "$D/certificates" "$work/pki"
printf '{"dir": "%s"}\n' "$work/storage" > "$D/storage/config/storage.config.json"

# A CA and a certificate for 127.0.0.1 issued by it; the store entry is certificate then key.
pki=$work/pki
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 \
    -subj /CN=bench-ca -keyout "$pki/ca.key" -out "$pki/ca.pem" 2>/dev/null
openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj /CN=127.0.0.1 \
    -keyout "$pki/collector.key" -out "$pki/collector.csr" 2>/dev/null
printf 'subjectAltName=IP:127.0.0.1,DNS:localhost\n' > "$pki/san.ext"
openssl x509 -req -in "$pki/collector.csr" -CA "$pki/ca.pem" -CAkey "$pki/ca.key" \
    -CAcreateserial -days 2 -extfile "$pki/san.ext" -out "$pki/collector.crt" 2>/dev/null
cat "$pki/collector.crt" "$pki/collector.key" > "$D/certificates/collector.pem"
chmod 600 "$D/certificates/collector.pem"

cat > "$D/collector/config/collector.config.json" <<EOF
{"version": "7", "queue": {"max_size": 1000000}, "network": [
  {"type": "udp", "addr": "127.0.0.1", "port": $udp_port},
  {"type": "tcp", "addr": "127.0.0.1", "port": $tcp_port},
  {"type": "tls", "addr": "127.0.0.1", "port": $tls_port, "tls": {"certificate": "collector"}}]}
EOF

"$collector" run </dev/null >"$work/collector.out" 2>&1 &
collector_pid=$!
# The collector rewrites its status file every second; wait for its three listeners.
for _ in $(seq 120); do
  if jq -e '[.i[] | select(.a == 1)] | length == 3' \
        "$D/collector/status/collector.status.json" >/dev/null 2>&1; then
    break
  fi
  kill -0 "$collector_pid" 2>/dev/null || { cat "$work/collector.out" >&2; exit 1; }
  sleep 0.5
done
jq -e '[.i[] | select(.a == 1)] | length == 3' \
    "$D/collector/status/collector.status.json" >/dev/null || {
  echo "the collector's listeners did not open" >&2
  tail -20 "$D"/collector/logs/*.log >&2
  exit 1
}

args=(--storage "$work/storage" --pid "$collector_pid")
case ",$transports," in *,udp,*) args+=(--udp "$udp_port") ;; esac
case ",$transports," in *,tcp,*) args+=(--tcp "$tcp_port") ;; esac
case ",$transports," in *,octet,*) args+=(--octet "$tcp_port") ;; esac
case ",$transports," in *,tls,*) args+=(--tls "$tls_port" --ca "$pki/ca.pem") ;; esac
"$bench" "${args[@]}" "$@"
