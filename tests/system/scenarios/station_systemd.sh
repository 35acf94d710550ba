#!/bin/sh
# In the guest booted with systemd as init (station-under-systemd.sh): the
# packaged zidovizez-station.service on kernel (uhid) units. Enabled and
# started, it provisions the unit present and those plugged after, into its
# record under /var/lib/zidovizez, and journalctl finds a unit by its serial;
# a reload that does not hold is refused and the old settings kept, one that
# holds is taken; SIGKILL: Restart=on-failure starts it again and the unit
# plugged meanwhile is provisioned. It runs as its dynamic account with no
# capability, and with its credentials and in its cgroup only the Model 5318's
# nodes open, not another device's. Every unit is written on its first attempt.
set -u
work=/run/zz
mkdir -p "$work"
conf=/etc/zidovizez/station.conf
record=/var/lib/zidovizez/record.sqlite
old='write 00 55 04'   # 85 ms, 1 : 4
new='write 00 3c 03'   # 60 ms, 1 : 3
status=0
fail() { echo "FAILED: $*"; status=1; }
plug() { # NAME SERIAL [ARGS...]
    name=$1 serial=$2
    shift 2
    virtual_5318 --serial "$serial" --report 32,02,a5,5a,ff,00,81,7e \
        --log "$work/$name.log" --ready "$work/$name.ready" "$@" &
    for _ in $(seq 300); do [ -f "$work/$name.ready" ] && return 0; sleep 0.05; done
    echo "FAILED: unit $name did not appear"
    exit 1
}
# until_in FILE PATTERN: waits up to 30 s for a line like PATTERN; ends the
# scenario if none comes
until_in() {
    for _ in $(seq 300); do
        grep -qE -- "$2" "$1" 2>/dev/null && return 0
        sleep 0.1
    done
    fail "no line like '$2' in $1: $(cat "$1" 2>/dev/null)"
    journalctl -u zidovizez-station --no-pager | tail -n 20
    exit 1
}
main_pid() { systemctl show -P MainPID zidovizez-station; }
write_conf() { printf 'pulse_width_ms = %s\nencoder_ratio = %s\nrecord = %s\nstation = guest-1\n' "$1" "$2" "$record" >"$conf"; }

echo "systemd $(systemctl --version | head -n 1 | cut -d' ' -f2) as PID 1: $(cat /proc/1/comm)"
[ "$(cat /proc/1/comm)" = systemd ] || fail "PID 1 is not systemd"
[ "$(systemctl is-enabled zidovizez-station 2>&1)" = disabled ] || fail "the package left the service $(systemctl is-enabled zidovizez-station 2>&1)"

write_conf 85 4
plug a Z5318-000301
systemctl enable --now zidovizez-station || fail "systemctl enable --now"
until_in "$work/a.log" "$old"
plug b Z5318-000302
until_in "$work/b.log" "$old"

echo "== confined"
pid=$(main_pid)
st=/proc/$pid/status
uid=$(awk '/^Uid:/ { print $2 }' "$st")
gid=$(awk '/^Gid:/ { print $2 }' "$st")
groups=$(awk '/^Groups:/ { $1 = ""; print }' "$st" | tr -s ' ' ',' | sed 's/^,//; s/,$//')
station_gid=$(getent group zidovizez-station | cut -d: -f3)
echo "pid $pid uid $uid gid $gid groups $groups; $(grep -E '^(Cap|NoNewPrivs|Seccomp:)' "$st" | tr '\n\t' '  ')"
[ -n "$uid" ] && [ "$uid" -ne 0 ] || fail "the station runs as uid $uid"
for cap in CapInh CapPrm CapEff CapBnd CapAmb; do
    [ "$(awk -v k="$cap:" '$1 == k { print $2 }' "$st")" = 0000000000000000 ] || fail "$cap is not empty"
done
[ "$(awk '/^NoNewPrivs:/ { print $2 }' "$st")" = 1 ] || fail "NoNewPrivs is not set"
[ "$(awk '/^Seccomp:/ { print $2 }' "$st")" = 2 ] || fail "no system-call filter"
case ",$groups," in *",$station_gid,"*) ;; *) fail "not in the group zidovizez-station ($station_gid)" ;; esac
plug other Z5318-000399 --vendor 1209 --product 0001
node_5318=$(cat "$work/a.ready") node_other=$(cat "$work/other.ready")
ls -l "$node_5318" "$node_other"
# try_open NODE: opens NODE as the station would: its cgroup (device policy),
# its mount namespace, its account and groups, no capability.
cgroup=/sys/fs/cgroup$(cut -d: -f3 "/proc/$pid/cgroup")
try_open() {
    sh -c 'echo $$ >"$1/cgroup.procs" && exec nsenter -t "$2" -m setpriv --reuid="$3" --regid="$4" --groups="$5" \
        --inh-caps=-all --bounding-set=-all --no-new-privs -- sh -c "exec 3<>$6" 2>/dev/null' \
        sh "$cgroup" "$pid" "$uid" "$gid" "$groups" "$1"
}
try_open "$node_5318" || fail "the station's account cannot open the Model 5318's node $node_5318"
try_open "$node_other" && fail "the station's account opened another device's node $node_other"

echo "== the record and the journal"
sleep 1
rows=$(zidovizez-cli records --csv "$record" | tr -d '\r' | tr -d '"' | awk -F, 'NR > 1 && $18 == "ok" { print $11, $12, $13 }' | sort | tr '\n' ';')
[ "$rows" = "Z5318-000301 85 4;Z5318-000302 85 4;" ] || fail "rows in the record: $rows"
ls -ld /var/lib/zidovizez /var/lib/private/zidovizez
journalctl --sync 2>/dev/null || true
found=$(journalctl -u zidovizez-station ZIDOVIZEZ_SERIAL=Z5318-000302 -o export --no-pager | grep -c '^ZIDOVIZEZ_OUTCOME=')
[ "$found" -ge 1 ] || fail "journalctl -u zidovizez-station ZIDOVIZEZ_SERIAL=Z5318-000302 finds no outcome"
journalctl -u zidovizez-station ZIDOVIZEZ_SERIAL=Z5318-000302 -o verbose --no-pager | grep -E '^ +(ZIDOVIZEZ_|MESSAGE=)'

echo "== systemctl reload with a configuration that does not hold"
cp "$conf" "$work/good.conf"
echo 'encoder_ratio = 9' >>"$conf"
systemctl reload zidovizez-station 2>&1 && fail "systemctl reload took a configuration that does not hold"
[ "$(main_pid)" = "$pid" ] && systemctl is-active -q zidovizez-station || fail "the station did not stay on a refused reload"
plug c Z5318-000303
until_in "$work/c.log" "$old"

echo "== systemctl reload with one that holds"
write_conf 60 3
systemctl reload zidovizez-station || fail "systemctl reload refused a configuration that holds"
until_in "$work/a.log" "$new"
plug d Z5318-000304
until_in "$work/d.log" "$new"

echo "== systemctl kill -s KILL: restarted, the unit plugged meanwhile provisioned"
systemctl kill -s KILL zidovizez-station
plug e Z5318-000305
until_in "$work/e.log" "$new"
[ "$(systemctl show -P NRestarts zidovizez-station)" = 1 ] || fail "NRestarts is $(systemctl show -P NRestarts zidovizez-station)"
[ "$(main_pid)" != "$pid" ] && [ "$(main_pid)" != 0 ] || fail "no new station process"
grep -qs write "$work/other.log" && fail "the other device was written"

systemctl stop zidovizez-station
[ "$(systemctl show -P Result zidovizez-station)" = success ] || fail "stop: $(systemctl show -P Result zidovizez-station)"
rows=$(zidovizez-cli records --csv "$record" | tr -d '\r' | tr -d '"' | awk -F, 'NR > 1 && $18 == "ok" { print $11 }' | sort | uniq -c | awk '{ print $2 "x" $1 }' | tr '\n' ' ')
echo "rows: $rows"
# A unit plugged while the station runs is opened once udev's rules gave
# its node to the station, not before: written on its first attempt, with
# no refusal in the record or the journal.
zidovizez-cli records --csv "$record" | tr -d '\r' | tr -d '"' >"$work/record.csv"
firsts=$(awk -F, 'NR > 1 && !seen[$11]++ { print $11, $18, $21 }' "$work/record.csv" | tr '\n' ';')
[ "$firsts" = "Z5318-000301 ok 1;Z5318-000302 ok 1;Z5318-000303 ok 1;Z5318-000304 ok 1;Z5318-000305 ok 1;" ] ||
    fail "each unit's first row: $firsts"
grep access_denied "$work/record.csv" && fail "a refusal in the record"
denied=$(journalctl -u zidovizez-station ZIDOVIZEZ_OUTCOME=access_denied -o export --no-pager | grep -c '^ZIDOVIZEZ_OUTCOME=')
[ "$denied" -eq 0 ] || fail "$denied refusals in the journal"
[ $status -eq 0 ] && echo "station under systemd: enabled, confined, recorded, journalled, reloaded, killed and restarted: ok"
exit $status
