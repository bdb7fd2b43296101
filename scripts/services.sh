#!/usr/bin/env bash
# Starts the services the tests need and prints, one per line, what the caller has to undo:
# "started PID" for each process it started, so that the caller can stop exactly those, and
# "default-printer NAME" when it made PDF the default printer in place of NAME (empty when there
# was none), to be given back with `services.sh restore-default-printer NAME`. Safe to run again:
# what runs already is left alone, and queues that exist are not added again.
#
# Print scheduler (root only; without it the printing tests skip themselves):
#   PDF              cups-pdf, the default printer
#   TallomirCapture  keeps every job as PDF in /tmp/tallomir-capture/job-<id>.pdf (+ .title)
#   TallomirLetter   takes US Letter paper only, for the failed set-up paths
#   TallomirRefuse   rejects every job (cupsreject), for a print the scheduler refuses
#   TallomirPaused   paused (cupsdisable): it takes jobs and holds them
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

[ "$(id -u)" -eq 0 ] || exit 0
[ -x /usr/sbin/cupsd ] || exit 0

default_printer() { lpstat -d 2>/dev/null | sed -n 's/^system default destination: //p'; }

if [ "${1:-}" = restore-default-printer ]; then
  name=${2:-}
  [ "$(default_printer)" = "$name" ] && exit 0
  if [ -n "$name" ]; then
    lpadmin -d "$name"
  else
    # The scheduler has no request that unsets the default; it forgets it when the default
    # printer is removed, so a queue of its own is made the default and removed again.
    lpadmin -p TallomirNoDefault -v tallomir-capture:/tmp/tallomir-capture \
      -P "$here/cups/tallomir-capture.ppd"
    lpadmin -d TallomirNoDefault
    lpadmin -x TallomirNoDefault
  fi
  exit 0
fi

if ! lpstat -r 2>/dev/null | grep -q "is running"; then
  mkdir -p /run/cups
  /usr/sbin/cupsd -f </dev/null >/dev/null 2>&1 &
  echo "started $!"
  for _ in $(seq 1 100); do
    lpstat -r 2>/dev/null | grep -q "is running" && break
    sleep 0.1
  done
fi
lpstat -r 2>/dev/null | grep -q "is running" || exit 0

backend=/usr/lib/cups/backend/tallomir-capture
if ! cmp -s "$here/cups/tallomir-capture" "$backend"; then
  install -m 0700 "$here/cups/tallomir-capture" "$backend"
fi
mkdir -p /tmp/tallomir-capture && chmod 1777 /tmp/tallomir-capture

has_queue() { lpstat -p "$1" >/dev/null 2>&1; }
has_queue PDF || lpadmin -p PDF -v cups-pdf:/ -E -m lsb/usr/cups-pdf/CUPS-PDF_opt.ppd
previous_default=$(default_printer)
if [ "$previous_default" != PDF ]; then
  lpadmin -d PDF
  echo "default-printer $previous_default"
fi
has_queue TallomirCapture ||
  lpadmin -p TallomirCapture -v tallomir-capture:/tmp/tallomir-capture -E \
    -P "$here/cups/tallomir-capture.ppd"
has_queue TallomirLetter ||
  lpadmin -p TallomirLetter -v tallomir-capture:/tmp/tallomir-capture -E \
    -P "$here/cups/tallomir-letter.ppd"
has_queue TallomirRefuse ||
  lpadmin -p TallomirRefuse -v tallomir-capture:/tmp/tallomir-capture -E \
    -P "$here/cups/tallomir-capture.ppd"
cupsreject TallomirRefuse
has_queue TallomirPaused ||
  lpadmin -p TallomirPaused -v tallomir-capture:/tmp/tallomir-capture -E \
    -P "$here/cups/tallomir-capture.ppd"
cupsdisable TallomirPaused
exit 0
