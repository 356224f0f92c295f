#!/usr/bin/env bash
# cluster_test.sh OCTAVE_CLI DIR...: runs test_parallel_cluster.m on a cluster of Octave's
# parallel package made on this machine: two pserver processes and the client, each in a
# network namespace and a UTS namespace of its own (so each has a host name of its own, which
# pserver's pid file is named after).  The namespaces are joined by a bridge in the client's;
# none has a route off the machine, or any link to the machine's own network, so the servers,
# which run without TLS and run whatever a client sends, can be reached by this test alone.
# Servers and client run as nobody (pserver refuses root), on copies of the DIRs' files.
# Every server is stopped by its process id, and the namespaces removed, also when the test
# fails or is interrupted; namespaces a killed run left are removed by the next run.
# Exits 77, saying why, where the cluster cannot be made: not root, no namespaces, no
# package.
set -uo pipefail
octave=$(command -v "$1") || { echo "no Octave at $1"; exit 1; }
shift
skip() {
  echo "skipped: $*"
  exit 77
}

[ "$(id -u)" -eq 0 ] || skip "network namespaces need root (CI runs as root)"
for tool in ip unshare setpriv ss; do
  command -v "$tool" >/dev/null || skip "$tool not found (Debian: iproute2, util-linux)"
done
id nobody >/dev/null 2>&1 || skip "no user nobody to run the servers as"
pkgdir=$("$octave" --no-gui --norc --no-history --quiet --eval \
  "p = pkg('list', 'parallel'); if ~isempty(p), disp(p{1}.dir); end" 2>/dev/null)
[ -n "$pkgdir" ] || skip "the Octave package parallel is not installed (Debian: octave-parallel)"
pserver=
for p in "$pkgdir/bin/octave-pserver" /usr/libexec/octave-pserver "$(command -v octave-pserver)"; do
  [ -n "$p" ] && [ -x "$p" ] && { pserver=$p; break; }
done
[ -n "$pserver" ] || skip "the package parallel has no octave-pserver"

prefix=dpcl
tag=$prefix$$
client=${tag}c
servers=("${tag}s1" "${tag}s2")
spaces=("$client" "${servers[@]}")
work=

# The processes of $@ that have not ended (a zombie has ended).
running() {
  local pid
  for pid in "$@"; do
    [ -r "/proc/$pid/stat" ] && ! grep -q '^[0-9]* (.*) Z' "/proc/$pid/stat" 2>/dev/null &&
      echo "$pid"
  done
}

# Stops whatever runs in namespace $1 (TERM, then KILL after 10 s) and removes it; returns
# non-zero when something had to be killed.
remove_space() {
  local ns=$1 pids status=0 i
  if ip netns list | grep -qw "$ns"; then
    pids=$(ip netns pids "$ns")
    if [ -n "$pids" ]; then
      kill -TERM $pids 2>/dev/null
      for i in $(seq 100); do
        [ -z "$(running $pids)$(ip netns pids "$ns")" ] && break
        sleep 0.1
      done
      pids=$(running $pids $(ip netns pids "$ns"))
      if [ -n "$pids" ]; then
        echo "still running in $ns after TERM, killed: $pids"
        kill -KILL $pids 2>/dev/null
        status=1
      fi
    fi
    ip netns del "$ns"
  fi
  rm -rf "/etc/netns/$ns" "/tmp/.octave-$ns.pid"
  return "$status"
}

cleanup() {
  local ns
  for ns in "${spaces[@]}"; do remove_space "$ns" >/dev/null; done
  [ -n "$work" ] && rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP

# What an earlier run that was killed outright left behind.
for ns in $(ip netns list | awk '{print $1}' | grep -E "^$prefix[0-9]+(c|s[0-9]+)$"); do
  owner=${ns#"$prefix"}
  owner=${owner%%[cs]*}
  kill -0 "$owner" 2>/dev/null || remove_space "$ns" >/dev/null
done

ip netns add "$client" 2>/dev/null || skip "no network namespace could be made here"
for ns in "${servers[@]}"; do ip netns add "$ns" || exit 1; done
set -e
# 10.251.0.0/24 exists only inside these namespaces: .1 the client's bridge, .2 and up the
# servers.  No namespace has a default route.
ip -n "$client" link add br0 type bridge
ip -n "$client" addr add 10.251.0.1/24 dev br0
ip -n "$client" link set br0 up
hosts="127.0.0.1 localhost
10.251.0.1 $client"
i=2
for ns in "${servers[@]}"; do
  ip -n "$client" link add "v$i" type veth peer name eth0 netns "$ns"
  ip -n "$client" link set "v$i" master br0 up
  ip -n "$ns" addr add "10.251.0.$i/24" dev eth0
  ip -n "$ns" link set eth0 up
  hosts="$hosts
10.251.0.$i $ns"
  i=$((i + 1))
done
# ip netns exec puts /etc/netns/NS/hosts over /etc/hosts, so that every name resolves the same
# on every machine of the cluster, as pconnect requires.
for ns in "${spaces[@]}"; do
  ip -n "$ns" link set lo up
  mkdir -p "/etc/netns/$ns"
  printf '%s\n' "$hosts" >"/etc/netns/$ns/hosts"
done

# The files the client and the servers read, where nobody can read them; HOME is nobody's.
work=$(mktemp -d "${TMPDIR:-/tmp}/dp-cluster.XXXXXX")
mkdir "$work/home" "$work/cwd"
dirs=
paths=()
k=0
for d in "$@"; do
  k=$((k + 1))
  mkdir "$work/d$k"
  cp -R "$d"/. "$work/d$k"
  dirs="$dirs, '$work/d$k'"
  paths+=(--path "$work/d$k")
done
chmod -R a+rX "$work"
chown nobody "$work/home"

# Runs "$@" in namespace $1 with host name $1, as nobody, in the work folder.
as_host() {
  local ns=$1
  shift
  ip netns exec "$ns" unshare --uts sh -c 'hostname "$0" && cd "$1" && shift && exec "$@"' \
    "$ns" "$work/cwd" setpriv --reuid=nobody --regid=nogroup --clear-groups \
    env HOME="$work/home" "$@"
}

set +e
for ns in "${servers[@]}"; do
  # pserver goes to the background itself, once its pid file is written.
  as_host "$ns" "$pserver" --octave-binary="$octave" --no-auth >/dev/null || {
    echo "pserver did not start in $ns"
    exit 1
  }
done
for ns in "${servers[@]}"; do
  for i in $(seq 100); do
    [ -n "$(ip netns exec "$ns" ss -Hltn 'sport = :12502')" ] && break
    sleep 0.1
  done
done

names=$(printf ", '%s'" "${servers[@]}")
as_host "$client" timeout 240 "$octave" --no-gui --no-window-system --norc --no-history \
  --quiet "${paths[@]}" --eval "test_parallel_cluster({${names:2}}, {${dirs:2}})"
status=$?
[ "$status" -eq 124 ] && echo "the client did not end within 240 s"

# Each server by the process id in its pid file, then the namespaces: nothing may be left.
for ns in "${servers[@]}"; do
  pid=$(cat "/tmp/.octave-$ns.pid" 2>/dev/null)
  if [ -z "$pid" ] || ! kill -TERM "$pid" 2>/dev/null; then
    echo "no pserver process to stop in $ns"
    status=1
  fi
done
for ns in "${spaces[@]}"; do remove_space "$ns" || status=1; done
left=$(ip netns list | grep -E "^$tag")
[ -z "$left" ] || { echo "namespaces left: $left"; status=1; }
exit "$status"
