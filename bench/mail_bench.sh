#!/bin/bash
# One mass-sending run of N recipients through the send worker, beside
# Python's smtplib sending the same N messages over one connection, both
# pausing 20 ms after each message as the worker does, both whole processes
# against the same local aiosmtpd server. The server must receive N
# messages, one for each recipient, from every run of each side.
# usage: VARLINDE_BUILD=... VARLINDE_BENCH_PORT=... bench/mail_bench.sh [N] [RUNS]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
n=${1:-1000}
runs=${2:-3}
. "$here/bench_lib.sh"
bench_start bench_mail
port=$(bench_port)

# The server stops when its standard input closes; the fifo holds it open.
mkfifo "$work/in"
mkdir "$work/srv"
/usr/bin/python3 "$here/../tests/peers/smtp_server.py" --mode plain --port "$port" --out "$work/srv" \
  --lifetime 3600 <"$work/in" >"$work/port" 2>"$work/srv.log" &
bench_stop_on_exit $!
exec 3>"$work/in"
for _ in $(seq 100); do grep -q '^PORT ' "$work/port" 2>/dev/null && break; sleep 0.1; done
grep -q '^PORT ' "$work/port" || { cat "$work/srv.log" >&2; exit 1; }

cat >"$work/smtplib_send.py" <<'PY'
import smtplib, sys, time
from email.message import EmailMessage
port, n = int(sys.argv[1]), int(sys.argv[2])
with smtplib.SMTP("127.0.0.1", port, timeout=30) as s:
    for i in range(n):
        m = EmailMessage()
        m["From"] = "Remitente <remitente@example.com>"
        m["To"] = f"persona{i}@example.com"
        m["Subject"] = f"Documento de Participante {i}"
        body = f"Hola Participante {i},\n\nadjunto encontrará su documento.\n\nSaludos."
        m.set_content(body)
        m.add_alternative("<html><body>" + body.replace("\n", "<br>") + "</body></html>", subtype="html")
        s.send_message(m)
        time.sleep(0.020)
PY

# Every run of a side (the warm-up included) delivered N messages, one to
# each of persona0..persona<N-1>; the server's files are cleared after.
check_received() {
  /usr/bin/python3 - "$work/srv" "$n" "$1" "$2" <<'PY'
import glob, json, os, sys
folder, n, runs, side = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
files = glob.glob(os.path.join(folder, "msg-*.json"))
seen = {}
for f in files:
    with open(f, encoding="utf-8") as h:
        for to in json.load(h)["rcpt_tos"]:
            seen[to] = seen.get(to, 0) + 1
    os.remove(f)
want = {f"persona{i}@example.com": runs for i in range(n)}
if len(files) != n * runs or seen != want:
    sys.exit(f"{side}: the server received {len(files)} messages, expected {n * runs} ({n} a run)")
print(f"{side}: the server received {n} messages, one for each recipient, in each of {runs} runs")
PY
}

ours=$(bench_runs "$runs" "$(bench_exe bench_mail)" "$port" "$n" | bench_summary)
check_received $((runs + 1)) varlinde
theirs=$(bench_runs "$runs" /usr/bin/python3 "$work/smtplib_send.py" "$port" "$n" | bench_summary)
check_received $((runs + 1)) smtplib

bench_report "mail run of $n (20 ms pause)" "$ours" "$theirs" smtplib
# Per message beyond the pause: the median run less n x 20 ms, over n.
read -r om _ _ <<<"$ours"
read -r pm _ _ <<<"$theirs"
awk -v om="$om" -v pm="$pm" -v n="$n" 'BEGIN {
  printf "per message beyond the 20 ms pause: ours %.2f ms, smtplib %.2f ms\n",
         (om - n * 0.020) * 1000 / n, (pm - n * 0.020) * 1000 / n }'
