#!/bin/sh
# Run by run-with-keyring.sh inside a private session bus: starts an unlocked gnome-keyring, waits
# until it answers on the bus, then runs the command. The daemon's starting process returns before
# the daemon owns its bus name, so a command run at once may find no Secret Service: the bus would
# then start another daemon for it, one whose keyring is locked. The wait is bounded; a keyring
# that never answers fails the run with a message.
printf pw | gnome-keyring-daemon --unlock --components=secrets >/dev/null || {
  echo "keyring-session: gnome-keyring-daemon did not start" >&2
  exit 1
}
# Asking the bus whether the name has an owner starts nothing; the service itself is asked only
# once it owns its name, for the default collection the store writes to.
answers() {
  dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q 'boolean true' &&
    dbus-send --session --print-reply --dest=org.freedesktop.secrets /org/freedesktop/secrets \
      org.freedesktop.Secret.Service.ReadAlias string:default 2>/dev/null | grep -q 'object path "/org/'
}
began=$(date +%s)
waited=no
until answers; do
  if [ $(($(date +%s) - began)) -ge 60 ]; then
    echo "keyring-session: the keyring did not answer on the bus within 60 s" >&2
    exit 1
  fi
  waited=yes
  sleep 0.1
done
[ "$waited" = no ] || echo "keyring-session: the keyring answered on the bus $(($(date +%s) - began)) s after its start returned" >&2
exec "$@"
