#!/usr/bin/env bash
# Compares the download engine with curl against a local nginx (Range support) on
# 127.0.0.1: a 1 GiB file with curl, with curl followed by a sync of its file (the
# engine syncs a finished file before it takes its name, so this is the like-for-
# like figure) and with engine-fetch -c 1 / -c 4, a 64 MiB file
# throttled to 20 MB/s per connection with -c 1 / -c 4, and a halt and resume that
# counts, from nginx's access log, the bytes fetched more than once.
# Each figure is the median of REPEAT runs (default 5). Needs root or sudo for the
# one-time nginx install.
set -euo pipefail
cd "$(dirname "$0")/.."

REPEAT=${REPEAT:-5}
BUILD=${BUILD:-build-bench}
BIG_MIB=${BIG_MIB:-1024}
SMALL_MIB=${SMALL_MIB:-64}
THROTTLE=20000000  # bytes per second and connection

say() { printf '%s\n' "$*"; }

# --- tools -------------------------------------------------------------------
if ! command -v nginx >/dev/null 2>&1 && [ ! -x /usr/sbin/nginx ]; then
  sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  say "Installing nginx-light"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq nginx-light >/dev/null
fi
NGINX=$(command -v nginx || echo /usr/sbin/nginx)
command -v curl >/dev/null || { say "compare.sh: curl is missing"; exit 1; }
[ -x /usr/bin/time ] || { say "compare.sh: /usr/bin/time is missing (Debian package: time)"; exit 1; }

[ -f "$BUILD/build.ninja" ] || cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
ninja -C "$BUILD" engine-fetch >/dev/null
FETCH="$PWD/$BUILD/bench/engine-fetch"

# --- server ------------------------------------------------------------------
work=$(mktemp -d /tmp/mvgrab-bench-XXXXXX)
chmod 755 "$work"
mkdir -p "$work/www" "$work/out" "$work/logs" "$work/tmp"
nginx_pid=""
cleanup() {
  if [ -n "$nginx_pid" ] && kill -0 "$nginx_pid" 2>/dev/null; then
    kill -QUIT "$nginx_pid"
    for _ in $(seq 50); do kill -0 "$nginx_pid" 2>/dev/null || break; sleep 0.1; done
  fi
  rm -rf "$work"
}
trap cleanup EXIT

say "Making test files (${BIG_MIB} MiB, ${SMALL_MIB} MiB)"
head -c "$((BIG_MIB << 20))" /dev/urandom >"$work/www/big.bin"
head -c "$((SMALL_MIB << 20))" /dev/urandom >"$work/www/small.bin"
chmod 644 "$work/www/"*
big_size=$(stat -c %s "$work/www/big.bin")
small_size=$(stat -c %s "$work/www/small.bin")

port=""
for _ in $(seq 20); do
  candidate=$((20000 + RANDOM % 30000))
  if ! (exec 3<>"/dev/tcp/127.0.0.1/$candidate") 2>/dev/null; then port=$candidate; break; fi
done
[ -n "$port" ] || { say "compare.sh: no free port found"; exit 1; }

cat >"$work/nginx.conf" <<CONF
worker_processes 1;
pid $work/nginx.pid;
error_log $work/logs/error.log;
events { worker_connections 256; }
http {
  log_format bench '\$request_uri \$status \$body_bytes_sent "\$http_range"';
  access_log $work/logs/access.log bench;
  client_body_temp_path $work/tmp;
  proxy_temp_path $work/tmp;
  fastcgi_temp_path $work/tmp;
  uwsgi_temp_path $work/tmp;
  scgi_temp_path $work/tmp;
  sendfile on;
  tcp_nopush on;
  keepalive_requests 10000;
  server {
    listen 127.0.0.1:$port;
    root $work/www;
    location /throttled/ {
      alias $work/www/;
      limit_rate $THROTTLE;
    }
  }
}
CONF
"$NGINX" -c "$work/nginx.conf" -p "$work" -e "$work/logs/error.log"
for _ in $(seq 50); do [ -s "$work/nginx.pid" ] && break; sleep 0.1; done
nginx_pid=$(cat "$work/nginx.pid")
base="http://127.0.0.1:$port"
say "nginx $("$NGINX" -v 2>&1 | sed 's/.*\///') on 127.0.0.1:$port (pid $nginx_pid)"
cat "$work/www/big.bin" "$work/www/small.bin" >/dev/null  # into the page cache

# --- measuring ---------------------------------------------------------------
# run NAME FILE-SIZE OUTPUT COMMAND...: wall seconds, CPU seconds and peak memory of
# one run; checks the output against the source; appends "wall cpu kib" to NAME.
run() {
  local name=$1 size=$2 out=$3 source=$4
  shift 4
  rm -f "$out" "$out.part"
  local t0 t1
  t0=$(date +%s%N)
  /usr/bin/time -f "%U %S %M" -o "$work/time.txt" "$@" >"$work/last.txt" 2>&1 || {
    say "compare.sh: $name failed: $(tail -n 1 "$work/last.txt")"
    exit 1
  }
  t1=$(date +%s%N)
  cmp -s "$out" "$source" || { say "compare.sh: $name wrote a file that differs"; exit 1; }
  rm -f "$out"
  read -r user sys kib <"$work/time.txt"
  echo "$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.4f", (b - a) / 1e9 }') \
$(awk -v u="$user" -v s="$sys" 'BEGIN { printf "%.2f", u + s }') $kib" >>"$work/$name"
}

# median FILE COLUMN
median() { sort -n -k "$2" "$1" | awk -v c="$2" '{ v[NR] = $c } END { print v[int((NR + 1) / 2)] }'; }
maximum() { sort -n -k "$2" "$1" | tail -n 1 | awk -v c="$2" '{ print $c }'; }

report() {  # NAME SIZE
  local wall cpu kib
  wall=$(median "$work/$1" 1)
  cpu=$(median "$work/$1" 2)
  kib=$(maximum "$work/$1" 3)
  printf '%-14s %7.1f MB/s %6.2f s CPU %5.1f MiB peak  (median of %d; wall s: %s)\n' \
    "$1" "$(awk -v s="$2" -v w="$wall" 'BEGIN { print s / w / 1e6 }')" "$cpu" \
    "$(awk -v k="$kib" 'BEGIN { print k / 1024 }')" "$REPEAT" \
    "$(awk '{ printf "%s%.2f", (NR > 1 ? " " : ""), $1 }' "$work/$1")"
}
speed() { awk -v s="$2" -v w="$(median "$work/$1" 1)" 'BEGIN { print s / w / 1e6 }'; }
cpu() { median "$work/$1" 2; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

say ""
say "== ${BIG_MIB} MiB from loopback, no limit =="
# The order turns every round, so that no tool always runs right after another's
# gigabyte left the page cache.
big_run() {
  case $1 in
    curl) run curl "$big_size" "$work/out/big" "$work/www/big.bin" \
            curl -sS --fail -o "$work/out/big" "$base/big.bin" ;;
    curl+sync) run curl+sync "$big_size" "$work/out/big" "$work/www/big.bin" \
                 sh -c 'curl -sS --fail -o "$1" "$2" && sync --data "$1"' sh "$work/out/big" \
                 "$base/big.bin" ;;
    engine-c1) run engine-c1 "$big_size" "$work/out/big" "$work/www/big.bin" \
                 "$FETCH" -c 1 "$base/big.bin" "$work/out/big" ;;
    engine-c4) run engine-c4 "$big_size" "$work/out/big" "$work/www/big.bin" \
                 "$FETCH" -c 4 "$base/big.bin" "$work/out/big" ;;
  esac
}
order=(curl curl+sync engine-c1 engine-c4)
for round in $(seq "$REPEAT"); do
  for i in 0 1 2 3; do big_run "${order[$(((i + round) % 4))]}"; done
done
report curl "$big_size"
report curl+sync "$big_size"
report engine-c1 "$big_size"
report engine-c4 "$big_size"

say ""
say "== ${SMALL_MIB} MiB at $((THROTTLE / 1000000)) MB/s per connection =="
for _ in $(seq "$REPEAT"); do
  run throttled-c1 "$small_size" "$work/out/small" "$work/www/small.bin" \
    "$FETCH" -c 1 "$base/throttled/small.bin" "$work/out/small"
  run throttled-c4 "$small_size" "$work/out/small" "$work/www/small.bin" \
    "$FETCH" -c 4 "$base/throttled/small.bin" "$work/out/small"
done
report throttled-c1 "$small_size"
report throttled-c4 "$small_size"

# halt_resume NAME URL SOURCE SIZE HALT-SECONDS: bytes nginx sent for the halted run
# and the resumed run together, beyond the file's size.
halt_resume() {
  local name=$1 url=$2 source=$3 size=$4 after=$5
  local mark out="$work/out/$name" state="$work/out/$name.state"
  rm -f "$out" "$out.part" "$state"
  sleep 0.5
  mark=$(wc -l <"$work/logs/access.log")
  "$FETCH" -c 4 --halt-after "$after" --state "$state" "$url" "$out" >"$work/last.txt" 2>&1 ||
    { say "compare.sh: $name halt failed: $(tail -n 1 "$work/last.txt")"; exit 1; }
  local halted
  halted=$(tail -n 1 "$work/last.txt")
  case $halted in
    halted*) ;;
    *) say "compare.sh: $name finished before the halt after $after s"; exit 1 ;;
  esac
  "$FETCH" -c 4 --resume "$state" "$url" "$out" >"$work/last.txt" 2>&1 ||
    { say "compare.sh: $name resume failed: $(tail -n 1 "$work/last.txt")"; exit 1; }
  cmp -s "$out" "$source" || { say "compare.sh: $name resumed into a file that differs"; exit 1; }
  rm -f "$out" "$out.part" "$state"
  sleep 1  # nginx logs a cut-off answer once it notices the closed connection
  local sent
  sent=$(tail -n +"$((mark + 1))" "$work/logs/access.log" | awk '{ s += $3 } END { print s + 0 }')
  printf '%-22s %s; nginx sent %d bytes for %d: %.3f%% fetched again\n' "$name" "$halted" \
    "$sent" "$size" "$(awk -v s="$sent" -v n="$size" 'BEGIN { print (s - n) * 100 / n }')"
  echo "$(awk -v s="$sent" -v n="$size" 'BEGIN { print (s - n) * 100 / n }')" >"$work/$name"
}

say ""
say "== halt, then resume (-c 4) =="
# Halted about half way through the throttled file, early in the unlimited one.
halt_resume halt-throttled "$base/throttled/small.bin" "$work/www/small.bin" "$small_size" \
  "$(awk -v s="$small_size" -v t="$THROTTLE" 'BEGIN { printf "%.2f", s / (4 * t) / 2 }')"
halt_resume halt-unlimited "$base/big.bin" "$work/www/big.bin" "$big_size" 0.3

say ""
say "== ratios =="
c1=$(ratio "$(speed engine-c1 "$big_size")" "$(speed curl "$big_size")")
c1cpu=$(ratio "$(cpu engine-c1)" "$(cpu curl)")
c4=$(ratio "$(speed engine-c4 "$big_size")" "$(speed curl "$big_size")")
c4cpu=$(ratio "$(cpu engine-c4)" "$(cpu curl)")
t4=$(ratio "$(speed throttled-c4 "$small_size")" "$(speed throttled-c1 "$small_size")")
say "engine -c 1 / curl throughput: ${c1}x   CPU: ${c1cpu}x   (floor >= 0.9x at <= 1.2x CPU; goal >= 1.2x at <= 0.9x)"
say "engine -c 4 / curl throughput: ${c4}x   CPU: ${c4cpu}x"
s1=$(ratio "$(speed engine-c1 "$big_size")" "$(speed curl+sync "$big_size")")
s4=$(ratio "$(speed engine-c4 "$big_size")" "$(speed curl+sync "$big_size")")
say "engine -c 1 / curl+sync:       ${s1}x   engine -c 4 / curl+sync: ${s4}x   (both durable at the end)"
say "throttled -c 4 / -c 1:         ${t4}x   (floor >= 3.6x; goal >= 3.8x)"
say "fetched again after halt:      $(cat "$work/halt-throttled")% throttled, $(cat "$work/halt-unlimited")% unlimited   (goal <= 0.5%)"
peak=$(for n in engine-c1 engine-c4 throttled-c1 throttled-c4; do maximum "$work/$n" 3; done | sort -n | tail -n 1)
say "engine peak memory:            $(awk -v k="$peak" 'BEGIN { printf "%.1f", k / 1024 }') MiB   (floor < 64 MiB; goal <= 16 MiB)"
