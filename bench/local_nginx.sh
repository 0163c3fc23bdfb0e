# A local nginx for the benchmarks, sourced: 127.0.0.1 only (or a network namespace the
# benchmark made), stopping by itself after an hour.

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1]); s.close()'; }

# start_nginx WORK HTTP_LINES PROBE_URL [PREFIX...]: writes WORK/nginx.conf with HTTP_LINES
# inside its http block, starts nginx (NGINX_PID) and waits until PROBE_URL answers. PREFIX
# (ip netns exec NS) runs nginx and the probe inside a namespace.
start_nginx() {
  local work=$1 http=$2 probe=$3 user=""
  shift 3
  [ "$(id -u)" -eq 0 ] && user="user root;"
  cat > "$work/nginx.conf" <<CONF
$user
daemon off;
worker_processes 2;
pid $work/nginx.pid;
error_log $work/error.log;
events { worker_connections 1024; }
http {
$http
}
CONF
  "$@" timeout 3600 /usr/sbin/nginx -p "$work" -c "$work/nginx.conf" &
  NGINX_PID=$!
  for _ in $(seq 50); do "$@" curl -s -o /dev/null -r 0-0 "$probe" && break; sleep 0.1; done
}
