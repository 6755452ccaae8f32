#!/bin/bash
# Times the splash screen's animation steps on a private X server, beside a
# plain Tcl/Tk script (wish) doing the same canvas work for the same
# particles: ovals moved with coords each easing step, streak lines deleted
# and drawn anew each slide step, each step followed by Tk's redraw.
# usage: bench/splash_bench.sh [BUILD_DIR]   (default: build)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../build}
. "$here/bench_lib.sh"
bench_start "$build" bench_splash varlinde_assets

exec 4>"$work/display"
Xvfb -displayfd 4 -screen 0 1920x1080x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
bench_stop_on_exit $!
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
export DISPLAY=:$(head -1 "$work/display")

VARLINDE_ASSETS="$build/assets" "$build/bench/bench_splash" "$work/targets" | tee "$work/ours"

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
  o=$(awk -v k=$k '$1 == k {print $5}' "$work/ours")
  t=$(awk -v k=$k '$1 == k {print $5}' "$work/theirs")
  awk -v k=$k -v o="$o" -v t="$t" 'BEGIN { printf "%s median ratio ours/wish %.2f\n", k, o / t }'
done
