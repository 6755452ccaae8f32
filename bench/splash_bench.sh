#!/bin/bash
# Times the splash screen's animation steps on the caller's X server, beside a
# plain Tcl/Tk script (wish) doing the same canvas work for the same
# particles: ovals moved with coords each easing step, streak lines deleted
# and drawn anew each slide step, each step followed by Tk's redraw. Both
# sides time every step in their own process; the medians are compared only
# when both ran the same steps (the easing within one, see below).
# usage: DISPLAY=:N [VARLINDE_BUILD=DIR] bench/splash_bench.sh
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/bench_lib.sh"
bench_need_display
bench_start bench_splash varlinde_assets

VARLINDE_ASSETS="$build/assets" "$(bench_exe bench_splash)" "$work/targets" | tee "$work/ours"

cat >"$work/peer.tcl" <<'TCL'
wm withdraw .
toplevel .s
wm overrideredirect .s 1
canvas .s.c -width 720 -height 500 -bg #0B1727 -highlightthickness 0 -bd 0
pack .s.c -fill both -expand 1
set f [open [lindex $argv 0]]
set ps {}
while {[gets $f line] >= 0} {
  lassign $line tx ty
  set x [expr {int(rand() * 1101) - 200}]
  set y [expr {int(rand() * 901) - 200}]
  set id [.s.c create oval $x $y [expr {$x + 3}] [expr {$y + 3}] -fill white -outline {}]
  lappend ps [list $id $x $y $tx $ty]
}
close $f
update
proc ms {t0} { expr {([clock microseconds] - $t0) / 1000.0} }
set easing {}
while 1 {
  set t0 [clock microseconds]
  set done 1
  set next {}
  foreach p $ps {
    lassign $p id x y tx ty
    set dx [expr {($tx - $x) * 0.09}]
    set dy [expr {($ty - $y) * 0.09}]
    set x [expr {$x + $dx}]
    set y [expr {$y + $dy}]
    .s.c coords $id $x $y [expr {$x + 3}] [expr {$y + 3}]
    if {abs($dx) > 0.3 || abs($dy) > 0.3} { set done 0 }
    lappend next [list $id $x $y $tx $ty]
  }
  set ps $next
  update idletasks
  update
  lappend easing [ms $t0]
  if {$done} break
}
set slide {}
set trails {}
for {set step 0} {$step < 20} {incr step} {
  set t0 [clock microseconds]
  if {[llength $trails]} { .s.c delete {*}$trails }
  set trails {}
  foreach p $ps {
    lassign $p id x y tx ty
    set x [expr {$tx + $step * 8}]
    set y [expr {$ty - $step * 7}]
    .s.c coords $id $x $y [expr {$x + 3}] [expr {$y + 3}]
    lappend trails [.s.c create line [expr {$x - 22}] [expr {$y + 22}] $x $y -fill white -width 2]
  }
  update idletasks
  update
  lappend slide [ms $t0]
}
foreach {name v} [list easing $easing slide $slide] {
  set s [lsort -real $v]
  puts [format "%s steps %d median_ms %.2f max_ms %.2f" $name [llength $s] [lindex $s [expr {[llength $s] / 2}]] [lindex $s end]]
}
exit
TCL
wish "$work/peer.tcl" "$work/targets" >"$work/theirs"
echo "peer (wish $(echo 'puts [info patchlevel]' | tclsh)):"
cat "$work/theirs"
for k in easing slide; do
  awk -v k=$k '$1 == k { print $3 }' "$work/ours" >"$work/ours.$k.steps"
  awk -v k=$k '$1 == k { print $3 }' "$work/theirs" >"$work/theirs.$k.steps"
  # The particles start at random places on each side, so the easing may
  # settle one step sooner or later; the slide has a fixed number of steps.
  if ! awk -v k=$k -v a="$(cat "$work/ours.$k.steps")" -v b="$(cat "$work/theirs.$k.steps")" \
      'BEGIN { d = a - b; exit !(a > 0 && (k == "easing" ? d * d <= 1 : d == 0)) }'; then
    echo "$k: ours ran $(cat "$work/ours.$k.steps") steps, wish $(cat "$work/theirs.$k.steps"); no ratio" >&2
    exit 1
  fi
  o=$(awk -v k=$k '$1 == k {print $5}' "$work/ours")
  t=$(awk -v k=$k '$1 == k {print $5}' "$work/theirs")
  awk -v k=$k -v o="$o" -v t="$t" 'BEGIN { printf "%s median step: ours %.2f ms, wish %.2f ms, speed ratio %.2fx\n", k, o, t, t / o }'
done
