#!/bin/bash
# Times one mass-sending run of 1,000 recipients against the local aiosmtpd
# server, beside Python's smtplib sending the same number of messages over
# one connection to the same server.
# usage: bench/mail_bench.sh [BUILD_DIR] [N]   (default: build, 1000)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../build}
n=${2:-1000}
. "$here/bench_lib.sh"
bench_start "$build" bench_mail

# The server stops when its standard input closes; the fifo holds it open.
mkfifo "$work/in"
/usr/bin/python3 "$here/../tests/peers/smtp_server.py" --mode plain --out "$work/srv" --lifetime 900 \
  <"$work/in" >"$work/port" 2>"$work/srv.log" &
bench_stop_on_exit $!
exec 3>"$work/in"
for _ in $(seq 100); do grep -q '^PORT ' "$work/port" 2>/dev/null && break; sleep 0.1; done
port=$(sed -n 's/^PORT //p' "$work/port")
[ -n "$port" ] || { cat "$work/srv.log"; exit 1; }

ours=$("$build/bench/bench_mail" "$port" "$n")
theirs=$(/usr/bin/python3 - "$port" "$n" <<'PY'
import smtplib, sys, time
from email.message import EmailMessage
port, n = int(sys.argv[1]), int(sys.argv[2])
t0 = time.perf_counter()
with smtplib.SMTP("127.0.0.1", port, timeout=30) as s:
    for i in range(n):
        m = EmailMessage()
        m["From"] = "Remitente <remitente@example.com>"
        m["To"] = f"persona{i}@example.com"
        m["Subject"] = f"Documento de Participante {i}"
        m.set_content(f"Hola Participante {i},\n\nadjunto encontrará su documento.\n\nSaludos.")
        m.add_alternative(f"<html><body>Hola Participante {i},<br><br>adjunto encontrará su documento.</body></html>",
                          subtype="html")
        s.send_message(m)
secs = time.perf_counter() - t0
print(f"messages={n} seconds={secs:.3f} messages_per_second={n / secs:.1f}")
PY
)
echo "varlinde worker: $ours"
echo "python smtplib (no pause): $theirs"
/usr/bin/python3 - "$ours" "$theirs" <<'PY'
import re, sys
def rate(s, key):
    return float(re.search(key + r"=([0-9.]+)", s).group(1))
ours, theirs = rate(sys.argv[1], "messages_per_second"), rate(sys.argv[2], "messages_per_second")
bare = rate(sys.argv[1], "without_sleep_per_second")
print(f"ratio worker/smtplib: {ours / theirs:.2f} (without the 20 ms pauses: {bare / theirs:.2f})")
PY
