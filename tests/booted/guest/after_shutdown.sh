#!/bin/bash
# After the guest's own shutdown, on the host: the boot's strip recorded
# socket 2 switched off last (raw value 0), which only
# torvanel-socket@2's ExecStop did.
out=$1
value=$(awk '$1 == "socket" && $2 == 2 { print $3 }' "$out/boot.counts" 2>/dev/null)
if [[ $value == 0 ]] && grep -q '^@@E2E INFO socket 2 on before the shutdown$' "$out/results"; then
  echo "@@E2E PASS booted/systemd/torvanel-socket@2 switched socket 2 off at the guest's shutdown"
else
  echo "@@E2E INFO socket 2 after the shutdown: '${value}'"
  echo "@@E2E FAIL booted/systemd/torvanel-socket@2 switched socket 2 off at the guest's shutdown"
fi
