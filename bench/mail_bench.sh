#!/bin/bash
# One mass-sending run of N recipients through the send worker, beside
# Python's smtplib sending the same N messages (the same parts, texts and
# transfer encodings) over one connection, both whole processes against the
# same local aiosmtpd server; first both pausing 20 ms after each message as
# the worker does, then both without the pause (the worker's pauses skipped),
# where the run's own cost shows. The sides take turns after one warm-up each.
# After every run (warm-ups too) the server must hold N messages, one for each
# recipient; the ratios are printed only when both sides' messages read the
# same (headers, parts, decoded texts), beside each side's bytes per message
# (a few apart: the two libraries end a quoted-printable part differently).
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

# The message the worker composes for each recipient, written with Python's email package: the
# same headers in the same order, parts, transfer encodings and texts, a boundary and a
# Message-ID of the same form.
cat >"$work/smtplib_send.py" <<'PY'
import base64, secrets, smtplib, sys, time
from email.charset import QP, Charset
from email.mime.multipart import MIMEMultipart
from email.mime.text import MIMEText
from email.utils import formatdate
port, n, pause = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3] == "pause"
HTML = ("\n                        <html>\n                            <body>\n                                %s\n"
        "                            </body>\n                        </html>\n                        ")
utf8 = Charset("utf-8")
utf8.body_encoding = QP
with smtplib.SMTP("127.0.0.1", port, timeout=30) as s:
    for i in range(n):
        boundary = "=-" + base64.b64encode(secrets.token_bytes(15)).decode()
        m = MIMEMultipart("alternative", boundary=boundary)
        for k in ("Content-Type", "MIME-Version"):
            del m[k]
        m["From"] = "Remitente <remitente@example.com>"
        m["To"] = f"persona{i}@example.com"
        m["Subject"] = f"Documento de Participante {i}"
        m["Date"] = formatdate(localtime=True)
        m["Message-ID"] = "<%s@example.com>" % secrets.token_hex(16)
        m["MIME-Version"] = "1.0"
        m["Content-Type"] = 'multipart/alternative; boundary="%s"' % boundary
        body = f"Hola Participante {i},\n\nadjunto encontrará su documento.\n\nSaludos."
        for text, sub in ((body, "plain"), (HTML % body.replace("\n", "<br>"), "html")):
            part = MIMEText(text, sub, utf8)
            del part["MIME-Version"]
            part.replace_header("Content-Type", f"text/{sub}; charset=utf-8")
            m.attach(part)
        s.send_message(m)
        if pause:
            time.sleep(0.020)
PY

# After each run: the server holds N messages, one to each of
# persona0..persona<N-1>. Their reading (envelope, headers, every part's type,
# charset, transfer encoding and decoded text, by recipient) goes to
# $work/SIDE.messages, their mean size in bytes to $work/SIDE.bytes; the
# server's files are cleared.
check_received() {
  /usr/bin/python3 - "$work/srv" "$n" "$1" "$work/$1" <<'PY'
import base64, email, email.policy, glob, json, os, sys
folder, n, side, out = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]
files = glob.glob(os.path.join(folder, "msg-*.json"))
readings, size = {}, 0
for f in files:
    with open(f, encoding="utf-8") as h:
        record = json.load(h)
    os.remove(f)
    data = base64.b64decode(record["data_b64"])
    size += len(data)
    m = email.message_from_bytes(data, policy=email.policy.default)
    lines = [f"envelope {record['mail_from']} {record['rcpt_tos']}"]
    lines += [f"{k}: {m[k]}" for k in ("From", "To", "Subject", "MIME-Version")]
    lines += [f"has {k}" for k in ("Date", "Message-ID") if m[k]]
    for part in m.walk():
        lines.append(f"part {part.get_content_type()} {part.get_content_charset()} {part.get('Content-Transfer-Encoding')}")
        if not part.is_multipart():
            lines.append(repr(part.get_content()))
    for to in record["rcpt_tos"]:
        readings.setdefault(to, []).append("\n".join(lines))
want = {f"persona{i}@example.com" for i in range(n)}
if len(files) != n or set(readings) != want or any(len(v) != 1 for v in readings.values()):
    sys.exit(f"{side}: the server received {len(files)} messages for {len(readings)} recipients, expected {n}, one each")
with open(out + ".messages", "w", encoding="utf-8") as h:
    h.write("".join(f"{to}\n{readings[to][0]}\n" for to in sorted(want)))
with open(out + ".bytes", "w") as h:
    h.write("%.1f\n" % (size / n))
PY
}

ours_paused() { "$(bench_exe bench_mail)" "$port" "$n"; }
smtplib_paused() { /usr/bin/python3 "$work/smtplib_send.py" "$port" "$n" pause; }
ours_unpaused() { "$(bench_exe bench_mail)" "$port" "$n" nopause; }
smtplib_unpaused() { /usr/bin/python3 "$work/smtplib_send.py" "$port" "$n" nopause; }
for side in ours_paused smtplib_paused ours_unpaused smtplib_unpaused; do
  eval "${side}_check() { check_received $side; }"
done

echo "mail runs of $n messages, $runs rounds after one warm-up"
for mode in paused unpaused; do
  bench_alternate "$runs" "ours_$mode" "smtplib_$mode"
  bench_same "messages ($mode)" "$work/ours_$mode.messages" "$work/smtplib_$mode.messages"
  echo "bytes per message: ours $(cat "$work/ours_$mode.bytes"), smtplib $(cat "$work/smtplib_$mode.bytes")"
  if [ $mode = paused ]; then label="run of $n (20 ms pause)"; else label="run of $n (no pause)"; fi
  bench_report "$label" "$(bench_times "ours_$mode")" "$(bench_times "smtplib_$mode")" smtplib
done
# Per message beyond the pause: the paused median less n x 20 ms, over n; beside it, unpaused.
awk -v op="$(bench_times ours_paused)" -v pp="$(bench_times smtplib_paused)" -v ou="$(bench_times ours_unpaused)" \
  -v pu="$(bench_times smtplib_unpaused)" -v n="$n" 'BEGIN {
  split(op, a, " "); split(pp, b, " "); split(ou, c, " "); split(pu, d, " ")
  printf "per message beyond the 20 ms pause: ours %.2f ms, smtplib %.2f ms; without the pause: ours %.2f ms, smtplib %.2f ms\n",
         (a[1] - n * 0.020) * 1000 / n, (b[1] - n * 0.020) * 1000 / n, c[1] * 1000 / n, d[1] * 1000 / n }'
