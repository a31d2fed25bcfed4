#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The Debian package as a user gets it: built with CPack from a Release build,
# checked by lintian and the desktop file validators, installed with dpkg -i,
# the installed program started (--help, --version, --headless against a
# private Dovecot on loopback until a message reaches its store, with an
# example plug-in built from the installed SDK), then removed with dpkg -r,
# leaving nothing of the package behind and the user's data in place.
#
#   tests/package/test-package.sh [release-build-dir]    (as root: dpkg)
set -euo pipefail

build=$(cd "${1:-build-release}" && pwd)
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
if [[ $(id -u) -ne 0 ]]; then
    echo "package test: skipped, needs root (dpkg -i)"
    exit 0
fi
if dpkg-query -W -f='${Status}' quorvel 2>/dev/null | grep -q "ok installed"; then
    echo "package test: a quorvel package is installed already; not replacing it" >&2
    exit 1
fi

tmp=$(mktemp -d /tmp/qv-package-XXXXXX)
installed=0
quorvel_pid=""
dovecot_pid=""
failed() { echo "package test FAILED: $*" >&2; exit 1; }
cleanup() {
    local rc=$?
    if [[ -n $quorvel_pid ]] && kill -0 "$quorvel_pid" 2>/dev/null; then
        kill -TERM "$quorvel_pid" 2>/dev/null || true
        wait "$quorvel_pid" 2>/dev/null || true
    fi
    if [[ -n $dovecot_pid ]] && kill -0 "$dovecot_pid" 2>/dev/null; then
        # The master stops its services on SIGTERM.
        kill -TERM "$dovecot_pid" 2>/dev/null || true
        wait "$dovecot_pid" 2>/dev/null || true
    fi
    if [[ $installed -eq 1 ]]; then
        dpkg -r quorvel >/dev/null 2>&1 || true
    fi
    if [[ $rc -ne 0 ]]; then
        for log in quorvel.log dovecot/dovecot.log lintian.txt; do
            [[ -s $tmp/$log ]] && { echo "--- $log" >&2; tail -n 40 "$tmp/$log" >&2; }
        done
    fi
    rm -rf "$tmp"
    exit $rc
}
trap cleanup EXIT

free_port() {
    python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}
# Waits up to $1 seconds for the command after it to succeed.
wait_for() {
    local seconds=$1
    shift
    for ((i = 0; i < seconds * 10; i++)); do
        "$@" >/dev/null 2>&1 && return 0
        sleep 0.1
    done
    return 1
}

echo "== package"
version=$("$build/bin/quorvel" --version)
(cd "$build" && cpack -G DEB -B "$tmp/deb" >"$tmp/cpack.log") || { cat "$tmp/cpack.log"; failed "cpack"; }
deb=$(ls "$tmp"/deb/quorvel_*.deb)
dpkg-deb -f "$deb" Package Version Depends Installed-Size
depends=$(dpkg-deb -f "$deb" Depends)
for lib in libqt6core6 libqt6network6 libqt6widgets6 libpcre2-8-0 libc-ares2 qt6-qpa-plugins; do
    [[ $depends == *"$lib"* ]] || failed "Depends lacks $lib: $depends"
done
lintian --fail-on error --tag-display-limit 0 "$deb" >"$tmp/lintian.txt" 2>&1 || failed "lintian reports errors"
cat "$tmp/lintian.txt"

echo "== install"
dpkg -i "$deb" >/dev/null
installed=1
dpkg -L quorvel >"$tmp/files.txt"
for f in /usr/bin/quorvel /usr/share/applications/org.quorvel.Quorvel.desktop \
    /usr/share/metainfo/org.quorvel.Quorvel.metainfo.xml \
    /usr/share/icons/hicolor/scalable/apps/org.quorvel.Quorvel.svg \
    /usr/share/icons/hicolor/48x48/apps/org.quorvel.Quorvel.png \
    /usr/share/man/man1/quorvel.1.gz /usr/lib/systemd/user/quorvel.service \
    /usr/include/quorvel/quorvel_plugin.h /usr/share/doc/quorvel/plugins.md \
    /usr/share/doc/quorvel/examples/Makefile /usr/share/doc/quorvel/copyright; do
    grep -qx "$f" "$tmp/files.txt" || failed "the package lacks $f"
    [[ -s $f ]] || failed "$f is not installed"
done
for lng in "$source_dir"/lang/*.lng; do
    [[ -e $lng ]] || continue
    [[ -s /usr/share/quorvel/$(basename "$lng") ]] || failed "language file $(basename "$lng") not installed"
done
[[ $(file -b --mime-type /usr/share/icons/hicolor/48x48/apps/org.quorvel.Quorvel.png) == image/png ]] ||
    failed "the 48x48 icon is no PNG"
desktop-file-validate /usr/share/applications/org.quorvel.Quorvel.desktop
appstreamcli validate --no-net /usr/share/metainfo/org.quorvel.Quorvel.metainfo.xml
man_warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l /usr/share/man/man1/quorvel.1.gz 2>&1 >/dev/null)
[[ -z $man_warnings ]] || failed "man page warnings: $man_warnings"
for section in OPTIONS FILES ENVIRONMENT "EXIT STATUS" "LOCAL SERVER"; do
    LC_ALL=C.UTF-8 MANWIDTH=80 man -l /usr/share/man/man1/quorvel.1.gz 2>/dev/null | grep -q "^$section" ||
        failed "man page lacks $section"
done
unit=/usr/lib/systemd/user/quorvel.service
grep -qx "ExecStart=/usr/bin/quorvel --headless" "$unit" || failed "ExecStart in $unit"
grep -qx "RestartPreventExitStatus=2 4" "$unit" || failed "RestartPreventExitStatus in $unit"
if command -v systemd-analyze >/dev/null; then
    systemd-analyze verify "$unit"
fi

echo "== installed program"
[[ $(command -v quorvel) == /usr/bin/quorvel ]] || failed "quorvel is not /usr/bin/quorvel"
quorvel --help | grep -q -- "--headless" || failed "quorvel --help"
[[ $(quorvel --version) == "$version" ]] || failed "quorvel --version says $(quorvel --version), not $version"
rc=0
quorvel --no-such-option 2>"$tmp/err.txt" || rc=$?
[[ $rc -eq 2 ]] && grep -q "unknown option --no-such-option" "$tmp/err.txt" || failed "an unknown option gave $rc"

echo "== headless against Dovecot"
# The example plug-in from the installed sources and header marks each message.
cp -r /usr/share/doc/quorvel/examples "$tmp/examples"
make -s -C "$tmp/examples" add_header.so
home=$tmp/home
mkdir -p "$home/Plugins" "$home/MailData/pkg" "$tmp/run"
chmod 700 "$tmp/run"
cp "$tmp/examples/add_header.so" "$home/Plugins/"

# Dovecot's mail processes may not run as root: they run as nobody.
chmod 755 "$tmp"
dc=$tmp/dovecot
mkdir -p "$dc/mail/pkg/new" "$dc/mail/pkg/cur" "$dc/mail/pkg/tmp"
chown -R nobody:nogroup "$dc/mail"
printf 'pkg:{PLAIN}pw\n' >"$dc/users"
dovecot_port=$(free_port)
cat >"$dc/dovecot.conf" <<CONF
base_dir = $dc/run
state_dir = $dc/state
log_path = $dc/dovecot.log
instance_name = qv-package-$dovecot_port
listen = 127.0.0.1
protocols = pop3
ssl = no
disable_plaintext_auth = no
mail_location = maildir:$dc/mail/%u
first_valid_uid = 1
passdb {
  driver = passwd-file
  args = scheme=PLAIN $dc/users
}
userdb {
  driver = static
  args = uid=$(id -u nobody) gid=$(getent group nogroup | cut -d: -f3) home=$dc/mail/%u
}
service pop3-login {
  inet_listener pop3 {
    address = 127.0.0.1
    port = $dovecot_port
  }
  inet_listener pop3s {
    port = 0
  }
}
CONF
printf 'From: sender@example.org\r\nTo: pkg@example.org\r\nSubject: package test %s\r\n\r\nHello from the package test.\r\n' \
    "$$" >"$dc/mail/pkg/new/1.P1Q1.qvpackage"
chown nobody:nogroup "$dc/mail/pkg/new/1.P1Q1.qvpackage"
/usr/sbin/dovecot -F -c "$dc/dovecot.conf" >"$dc/dovecot.out" 2>&1 &
dovecot_pid=$!
wait_for 20 bash -c "exec 3<>/dev/tcp/127.0.0.1/$dovecot_port" || failed "Dovecot does not listen"

local_port=$(free_port)
printf '[Configuration]\r\nLocalPort=%s\r\n[Accounts]\r\n0=%s\r\n' "$local_port" "$home/MailData/pkg" \
    >"$home/Config.ini"
printf '[Global]\r\nName=pkg\r\n[Server]\r\nServer=127.0.0.1\r\nPort=%s\r\nUser=pkg\r\nPassword=%s\r\nSecurity=0\r\n' \
    "$dovecot_port" "$(quorvel --scramble pw)" >"$home/MailData/pkg/Account.cfg"
export QUORVEL_HOME=$home XDG_RUNTIME_DIR=$tmp/run
quorvel --headless >"$tmp/quorvel.log" 2>&1 &
quorvel_pid=$!
wait_for 60 grep -q "Local server is active on port $local_port" "$tmp/quorvel.log" ||
    failed "the local server did not start"
wait_for 30 quorvel --get-mail pkg || failed "quorvel --get-mail pkg"
inbox_has_mail() { compgen -G "$home/MailData/pkg/Inbox/*.msg" >/dev/null; }
wait_for 60 inbox_has_mail || failed "no message reached the Inbox"
msg=$(ls "$home"/MailData/pkg/Inbox/*.msg | head -n 1)
grep -q "Subject: package test $$" "$msg" || failed "the stored message is not the one sent"
grep -q "X-Quorvel-Example: processed" "$msg" || failed "the example plug-in did not run"
# The check holds the mailbox until its processing has ended: the local server
# refuses the login until then.
fetch_message() {
    curl -s -u "pkg@127.0.0.1:pw" "pop3://127.0.0.1:$local_port/1" >"$tmp/fetched.txt" &&
        grep -q "Hello from the package test" "$tmp/fetched.txt"
}
wait_for 30 fetch_message || failed "the local server does not hand out the message"
kill -TERM "$quorvel_pid"
rc=0
wait "$quorvel_pid" || rc=$?
quorvel_pid=""
[[ $rc -eq 0 ]] || failed "quorvel --headless ended with $rc after SIGTERM"
grep -q "^LocalPort=$local_port" "$home/Config.ini" || failed "Config.ini not written at exit"

echo "== remove"
dpkg -r quorvel >/dev/null
installed=0
left=()
while IFS= read -r path; do
    [[ $path == /. ]] && continue
    if [[ -d $path && ! -L $path ]]; then
        # A folder stays only while another package owns it too.
        dpkg -S "$path" >/dev/null 2>&1 || left+=("$path")
    elif [[ -e $path || -L $path ]]; then
        left+=("$path")
    fi
done <"$tmp/files.txt"
[[ ${#left[@]} -eq 0 ]] || failed "left behind: ${left[*]}"
[[ -f $home/MailData/pkg/Account.cfg && -f $msg ]] || failed "the user's data went with the package"
echo "package test: passed"
