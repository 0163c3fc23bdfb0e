#!/usr/bin/env bash
# Source me. A two-host lab with a real long-distance link: network namespaces "<P>srv" and
# "<P>cli" joined through "<P>hub", where the server's link runs through a VDE hub and a
# wirefilter that delays (and may limit or drop) every packet in both directions, so TCP itself
# meets the round trip, its loss and its bottleneck (this kernel has no netem).
#   wanlab_up PREFIX DELAY [LOSS_PCT] [BAND_BYTES_PER_S]; wanlab_down PREFIX.
# DELAY is wirefilter's, one way, in ms ("50"; "120+30" for a random variation around 120 ms;
# packets stay in order). LOSS_PCT is lost in each direction. Hosts: server 10.213.0.1, client
# 10.213.0.2 (addresses of these namespaces only). The switch and the filter stop by themselves
# after WANLAB_MAX_S seconds (default 3600), should the caller be killed before wanlab_down.
# Needs root and the packages vde-switch and vde-wirefilter (installed here when missing).
wanlab_up() {
  local P=$1 D=$2 L=${3:-0} B=${4:-0} dir=/tmp/wanlab-$1 max=${WANLAB_MAX_S:-3600}
  command -v wirefilter >/dev/null && command -v vde_switch >/dev/null ||
    apt-get install -y -q -o DPkg::Lock::Timeout=300 vde-switch vde-wirefilter >/dev/null 2>&1
  wanlab_down "$P" 2>/dev/null
  mkdir -p "$dir"
  ip netns add "${P}hub"; ip netns add "${P}srv"; ip netns add "${P}cli"
  local H="ip netns exec ${P}hub"
  $H ip link set lo up
  $H ip link add br0 type bridge; $H ip link add brs type bridge
  $H ip tuntap add dev tapa mode tap; $H ip tuntap add dev tapb mode tap
  $H ip link set tapa master brs; $H ip link set tapb master br0
  ip link add "${P}vs0" type veth peer name "${P}vs1"
  ip link set "${P}vs0" netns "${P}srv"; ip link set "${P}vs1" netns "${P}hub"
  ip link add "${P}vc0" type veth peer name "${P}vc1"
  ip link set "${P}vc0" netns "${P}cli"; ip link set "${P}vc1" netns "${P}hub"
  $H ip link set "${P}vs1" master brs; $H ip link set "${P}vc1" master br0
  for i in br0 brs tapa tapb "${P}vs1" "${P}vc1"; do $H ip link set "$i" up; done
  ip netns exec "${P}srv" ip addr add 10.213.0.1/24 dev "${P}vs0"
  ip netns exec "${P}cli" ip addr add 10.213.0.2/24 dev "${P}vc0"
  for n in srv cli; do ip netns exec "${P}$n" ip link set lo up; ip netns exec "${P}$n" ip link set "${P}v${n:0:1}0" up; done
  # static neighbours: no ARP through the delayed link
  local ms mc; ms=$(ip netns exec "${P}srv" cat /sys/class/net/"${P}vs0"/address); mc=$(ip netns exec "${P}cli" cat /sys/class/net/"${P}vc0"/address)
  ip netns exec "${P}srv" ip neigh replace 10.213.0.2 lladdr "$mc" dev "${P}vs0" nud permanent
  ip netns exec "${P}cli" ip neigh replace 10.213.0.1 lladdr "$ms" dev "${P}vc0" nud permanent
  # Both run under a shell whose pid is kept, their console fed by a sleep that ends with them.
  $H setsid -f sh -c "echo \$\$ > $dir/sw.pid; sleep $max | exec timeout $max vde_switch --hub --tap tapa --sock $dir/sw" </dev/null >"$dir/sw.log" 2>&1
  for _ in $(seq 50); do [ -S "$dir/sw/ctl" ] && break; sleep 0.1; done
  local wf="wirefilter -v $dir/sw:tap://tapb -d $D"
  [ "$L" != 0 ] && wf="$wf -l $L"
  [ "$B" != 0 ] && wf="$wf -b $B"
  $H setsid -f sh -c "echo \$\$ > $dir/wf.pid; sleep $max | exec timeout $max $wf" </dev/null >"$dir/wf.log" 2>&1
  sleep 1
}
wanlab_down() {
  # Safe under set -e: what is already gone is skipped.
  local P=$1 dir=/tmp/wanlab-$1 f c
  # end the children of each kept shell (the sleep and the timeout, which ends its program), by id
  for f in "$dir/wf.pid" "$dir/sw.pid"; do
    [ -f "$f" ] || continue
    for c in $(pgrep -P "$(cat "$f")" 2>/dev/null || true); do kill "$c" 2>/dev/null || true; done
    kill "$(cat "$f")" 2>/dev/null || true
  done
  for n in cli srv hub; do
    for c in $(ip netns pids "${P}$n" 2>/dev/null || true); do kill "$c" 2>/dev/null || true; done
  done
  sleep 0.3
  for n in cli srv hub; do ip netns del "${P}$n" 2>/dev/null || true; done
  rm -rf "$dir"
}
