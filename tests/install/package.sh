#!/usr/bin/env bash
# The Debian package round trip: build it with CPack, check it with
# lintian, install it with dpkg -i, run every program once from PATH,
# remove it, and check that it left nothing behind.  This changes the system, so it runs only where
# PACKAGE_TEST=1 says so (CI's throw-away machine); elsewhere it is
# skipped with status 77.  Once asked for, a missing tool is a failure.
set -u
here=$(cd "$(dirname "$0")" && pwd)

if [ "${PACKAGE_TEST:-}" != 1 ]; then
	echo "skipped: installs into the system; set PACKAGE_TEST=1 to run it (as root, on a machine you can throw away)"
	exit 77
fi

fail() {
	echo "package: $*" >&2
	exit 1
}

[ "$(id -u)" -eq 0 ] || fail "dpkg -i needs root"
for tool in dpkg dpkg-deb dpkg-shlibdeps lintian "$CPACK"; do
	command -v "$tool" >/dev/null || fail "$tool is not installed"
done
if dpkg-query -W -f='${Status}' threadpairs 2>/dev/null | grep -q 'ok installed'; then
	fail "threadpairs is installed already; remove it first"
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/package.XXXXXX") || exit 1
trap 'dpkg --purge threadpairs >/dev/null 2>&1; rm -rf "$work"' EXIT
cd "$work" || exit 1

"$CPACK" -G DEB -B "$work/out" --config "$BUILD/CPackConfig.cmake" >cpack.log 2>&1 ||
	{ cat cpack.log; fail "cpack failed"; }
deb=$(echo "$work"/out/threadpairs_*.deb)
[ -f "$deb" ] || { cat cpack.log; fail "no threadpairs_*.deb was built"; }

# The control fields a user and apt rely on.
dpkg-deb --field "$deb" Package Version Maintainer Section Depends Description >fields
cat fields
grep -qx 'Package: threadpairs' fields || fail "wrong package name"
grep -qx "Version: $VERSION" fields || fail "version is not the project's $VERSION"
grep -q '^Maintainer: .*<.*@.*>' fields || fail "no maintainer"
grep -qx 'Section: education' fields || fail "no section"
grep -q '^Depends: .*libc6' fields || fail "dependencies were not computed from the binaries"

# What Debian's policy asks of a package, as lintian checks it: stripped
# programs, compressed pages, a copyright file and a changelog.  Its
# warnings and notes are shown; an error fails.
lintian --fail-on error --display-info "$deb" >lintian.log 2>&1
lintian_status=$?
grep -v '^running with root privileges' lintian.log
[ "$lintian_status" -eq 0 ] || fail "lintian reports errors"
echo "lintian: no error"
dpkg-deb --fsys-tarfile "$deb" | tar -xOf - ./usr/share/doc/threadpairs/changelog.gz |
    gzip -dc | head -n 1 >changelog.head
grep -q "^threadpairs ($VERSION) " changelog.head ||
	fail "the changelog's latest entry is not for version $VERSION: $(cat changelog.head)"

# Which of the package's paths exist before it is installed: directories
# such as /usr/bin must stay, everything else must be gone afterwards.
dpkg-deb --contents "$deb" | awk '{ print substr($6, 2) }' | sed 's|/$||' >paths
[ -s paths ] || fail "the package is empty"
while read -r path; do
	[ -z "$path" ] && continue
	if [ -e "$path" ]; then echo "$path"; fi
done <paths >existed_before

dpkg -i "$deb" >dpkg.log 2>&1 || { cat dpkg.log; fail "dpkg -i failed"; }
dpkg -L threadpairs >listed

for program in $PROGRAMS; do
	[ "$(command -v "$program")" = "/usr/bin/$program" ] ||
		fail "$program is not /usr/bin/$program on PATH"
	grep -qx "/usr/share/man/man1/$program.1.gz" listed || fail "no manual page for $program"
	[ "$(man -w "$program")" = "/usr/share/man/man1/$program.1.gz" ] ||
		fail "man does not find $program(1)"
done

[ "$(command -v threadline)" = /usr/bin/threadline ] || fail "threadline is not on PATH"
[ "$(man -w threadline)" = /usr/share/man/man1/threadline.1.gz ] || fail "man does not find threadline(1)"

# Each program once, from PATH, in an empty folder.
mkdir run && cd run || exit 1
# shellcheck source=first_runs.bash
. "$here/first_runs.bash"
run_each_program "" || fail "a program installed by the package does not run as it should"
threadline -o picture.svg sumguard >out 2>err || { cat err; fail "threadline sumguard failed"; }
[ -s picture.svg ] || fail "threadline drew no picture"
echo "ran threadline sumguard: $(grep -c . err) summary lines"
cd "$work" || exit 1

dpkg --purge threadpairs >dpkg.log 2>&1 || { cat dpkg.log; fail "dpkg --purge failed"; }
! dpkg-query -W -f='${Status}' threadpairs 2>/dev/null | grep -q 'ok installed' ||
	fail "still installed after dpkg --purge"
while read -r path; do
	[ -z "$path" ] && continue
	if grep -qxF "$path" existed_before; then
		[ -e "$path" ] || fail "$path existed before and is gone"
	else
		[ ! -e "$path" ] && [ ! -L "$path" ] || fail "$path is left behind"
	fi
done <paths
echo "installed, ran and removed $(basename "$deb"); nothing left behind"
