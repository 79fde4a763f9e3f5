#!/bin/sh
# The end-to-end stage's entry in the VM (its /e2e/main.sh): every scenario,
# once per transport of the virtual strip, in this one boot. The host names
# the transports in /e2e/config (TRANSPORTS="uhid usbhid usbfs", the names of transport_differences.sh).

# shellcheck source=tests/e2e/guest/lib.sh
. /e2e/lib.sh
. /e2e/transport_differences.sh
. /e2e/config

if [ ! -x $TORVANEL ]; then
  TRANSPORT=all
  scenario_fail torvanel "no Torvanel binary in the VM"
  exit 1
fi

for TRANSPORT in $TRANSPORTS; do
  echo "@@E2E CELL transport=$TRANSPORT uptime=$(cut -d' ' -f1 /proc/uptime)"
  . /e2e/scenarios.sh
  . /e2e/contention.sh
  . /e2e/replug.sh
  . /e2e/load.sh
  strips_stop_all
  . /e2e/pipes.sh
done
# Every usbfs request of a run claims its interface first: the kernel never
# has to claim one for it (it would say so in its log).
case " $TRANSPORTS " in
*" usbfs "*)
  TRANSPORT=usbfs
  claimed=$(dmesg | grep -m1 'did not claim interface')
  if [ -n "$claimed" ]; then
    scenario_fail "claims/the kernel claimed nothing for a run" "$claimed"
  else
    pass "claims/the kernel claimed nothing for a run"
  fi
  ;;
esac
# The recipes of the tools that call torvanel-ctl, once: they concern the
# adapter and the tools, not the strip's transport.
TRANSPORT=${TRANSPORTS%% *}
echo "@@E2E CELL recipes uptime=$(cut -d' ' -f1 /proc/uptime)"
. /e2e/integrations.sh
strips_stop_all
echo "@@E2E CELL end uptime=$(cut -d' ' -f1 /proc/uptime)"

[ $failed -eq 0 ]
