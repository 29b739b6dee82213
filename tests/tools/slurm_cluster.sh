#!/bin/bash
# A single-node Slurm cluster in a folder of its own, for the tests of harmex-batch --slurm:
#   slurm_cluster.sh start DIR CONTROLLER_PORT NODE_PORT   munged, slurmctld and slurmd, with
#                                                          DIR/slurm.conf; waits until the
#                                                          node is idle
#   slurm_cluster.sh stop DIR                              ends the three daemons
# Needs root (slurmd runs jobs as their users).
set -euo pipefail
action=$1 dir=$2

stop() {
  local pidFile pid
  for pidFile in "$dir/run/slurmd.pid" "$dir/run/slurmctld.pid" "$dir/munge/munged.pid"; do
    [ -s "$pidFile" ] || continue
    pid=$(cat "$pidFile")
    kill "$pid" 2>/dev/null || continue
    for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  done
}

start() {
  local controllerPort=$1 nodePort=$2
  mkdir -p "$dir"/{state,spool,run,log,munge}
  chmod 700 "$dir/munge"
  head -c 1024 /dev/urandom >"$dir/munge/munge.key"
  chmod 400 "$dir/munge/munge.key"
  munged --force --key-file="$dir/munge/munge.key" --socket="$dir/munge/socket" \
    --pid-file="$dir/munge/munged.pid" --log-file="$dir/log/munged.log" \
    --seed-file="$dir/munge/seed"
  cat >"$dir/slurm.conf" <<CONF
ClusterName=harmextest
SlurmctldHost=localhost
SlurmctldPort=$controllerPort
SlurmdPort=$nodePort
SlurmUser=root
AuthType=auth/munge
AuthInfo=socket=$dir/munge/socket
CredType=cred/munge
StateSaveLocation=$dir/state
SlurmdSpoolDir=$dir/spool
SlurmctldPidFile=$dir/run/slurmctld.pid
SlurmdPidFile=$dir/run/slurmd.pid
SlurmctldLogFile=$dir/log/slurmctld.log
SlurmdLogFile=$dir/log/slurmd.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
SchedulerType=sched/builtin
SelectType=select/cons_tres
SelectTypeParameters=CR_Core
ReturnToService=2
MpiDefault=none
JobAcctGatherType=jobacct_gather/none
NodeName=localhost CPUs=2 State=UNKNOWN
PartitionName=test Nodes=ALL Default=YES MaxTime=INFINITE State=UP
CONF
  export SLURM_CONF=$dir/slurm.conf
  slurmctld -f "$SLURM_CONF"
  slurmd -f "$SLURM_CONF"
  for _ in $(seq 100); do
    if sinfo -h -o '%t' 2>/dev/null | grep -qx idle; then return 0; fi
    sleep 0.1
  done
  echo "slurm_cluster: the node did not become idle; logs in $dir/log" >&2
  stop
  return 1
}

case $action in
  start) start "$3" "$4" ;;
  stop) stop ;;
  *) echo "usage: slurm_cluster.sh start DIR CONTROLLER_PORT NODE_PORT | stop DIR" >&2; exit 2 ;;
esac
