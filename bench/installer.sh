#!/usr/bin/env bash
# extract_zip against `unzip -q -o` on a PHP-sized deflate archive and on a 200 MB Deflate64
# dump, and download_file against `curl -o` on 200 MB from the same local HTTPS server. The
# download syncs its file before it renames it into place, so its fair reference is `curl -o`
# followed by `sync --data` of the file; plain `curl -o` is measured beside it.
# BENCH_RUNS runs per command (default 5).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build/bench"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release > /dev/null
cmake --build "$build" --target installer-bench > /dev/null
bench="$build/bin/installer-bench"
runs=${BENCH_RUNS:-5}

dir=$(mktemp -d /tmp/tarnwick-bench-XXXXXX)
server=""
trap '[ -n "$server" ] && kill "$server" 2>/dev/null; rm -rf "$dir"' EXIT

echo "## extract_zip against unzip -q -o (PHP-sized deflate archive)"
python3 - "$dir/php" <<'PY'
import os, random, sys
random.seed(1)
root = sys.argv[1]
words = [f"word{i}" for i in range(2000)]
for i in range(11481):
    folder = os.path.join(root, "php-8.3.0", f"dir{i % 300}")
    os.makedirs(folder, exist_ok=True)
    size = random.choice([200, 2000, 8000, 30000])
    text = " ".join(random.choice(words) for _ in range(size // 8))
    with open(os.path.join(folder, f"file{i}.php"), "w") as out:
        out.write(text)
PY
(cd "$dir/php" && zip -q -r -6 ../php.zip php-8.3.0)
hyperfine --runs "$runs" --export-markdown "$dir/extract.md" \
    --prepare "rm -rf '$dir/out'" \
    -n extract_zip "$bench extract '$dir/php.zip' '$dir/out'" \
    -n "unzip -q -o" "mkdir -p '$dir/out' && unzip -q -o '$dir/php.zip' -d '$dir/out'" > /dev/null
cat "$dir/extract.md"
rm -rf "$dir/php" "$dir/out"

echo "## extract_zip against unzip -q -o (200 MB Deflate64 dump)"
python3 "$root/bench/make_dump.py" 200 > "$dir/dump.sql"
(cd "$dir" && 7z a -tzip -mm=Deflate64 dump.zip dump.sql > /dev/null)
hyperfine --runs "$runs" --export-markdown "$dir/deflate64.md" \
    --prepare "rm -rf '$dir/out'" \
    -n extract_zip "$bench extract '$dir/dump.zip' '$dir/out'" \
    -n "unzip -q -o" "mkdir -p '$dir/out' && unzip -q -o '$dir/dump.zip' -d '$dir/out'" > /dev/null
cat "$dir/deflate64.md"

echo "## download_file against curl -o && sync --data, and curl -o (200 MB over loopback HTTPS)"
mkdir -p "$dir/www"
head -c 200000000 /dev/urandom > "$dir/www/big.bin"
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout "$dir/key.pem" \
    -out "$dir/cert.pem" -days 1 -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 2> /dev/null
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
(cd "$dir/www" && exec openssl s_server -quiet -accept "127.0.0.1:$port" -cert "$dir/cert.pem" -key "$dir/key.pem" -WWW) &
server=$!
for _ in $(seq 100); do curl -s -o /dev/null --cacert "$dir/cert.pem" "https://127.0.0.1:$port/big.bin" --max-filesize 1 && break; sleep 0.1; done
export SSL_CERT_FILE="$dir/cert.pem"
hyperfine --runs "$runs" --export-markdown "$dir/download.md" \
    --prepare "rm -f '$dir/got.bin'" \
    -n download_file "$bench download 'https://127.0.0.1:$port/big.bin' '$dir/got.bin'" \
    -n "curl -o && sync --data" "curl -s --cacert '$dir/cert.pem' -o '$dir/got.bin' 'https://127.0.0.1:$port/big.bin' && sync --data '$dir/got.bin'" \
    -n "curl -o" "curl -s --cacert '$dir/cert.pem' -o '$dir/got.bin' 'https://127.0.0.1:$port/big.bin'" > /dev/null
cat "$dir/download.md"
