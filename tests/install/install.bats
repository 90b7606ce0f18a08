#!/usr/bin/env bats
# cmake --install into a temporary prefix: exactly the programs,
# threadline, their manual pages, the copyright and the changelog land
# there, and every installed program runs from there.

load ../lib/common
load first_runs

setup_file() {
	export PREFIX=$BATS_FILE_TMPDIR/prefix
	"$CMAKE" --install "$BUILD" --prefix "$PREFIX" >"$BATS_FILE_TMPDIR/install.log" 2>&1 ||
		{ cat "$BATS_FILE_TMPDIR/install.log"; return 1; }
}

setup() {
	enter_workdir
}

@test "every program and threadline has a manual page, and every page a program" {
	(cd "$MAN_PAGES" && ls -- *.1) | sed 's/\.1$//' | sort >pages
	printf '%s\n' $PROGRAMS threadline | sort >programs
	same_bytes programs pages
}

@test "the prefix holds the programs in bin, threadline in libexec, one page each in share/man/man1, the copyright and changelog, nothing else" {
	local program page expected=()
	for program in $PROGRAMS; do
		expected+=("bin/$program" "share/man/man1/$program.1.gz")
	done
	expected+=(bin/threadline libexec/threadpairs/threadline
	    libexec/threadpairs/libthreadline.so libexec/threadpairs/threadline-tsan/libtsan.so.2
	    libexec/threadpairs/threadline-tsan/libclang_rt.tsan-x86_64.so share/man/man1/threadline.1.gz
	    share/doc/threadpairs/copyright share/doc/threadpairs/changelog.gz)
	printf '%s\n' "${expected[@]}" | sort >expected
	(cd "$PREFIX" && find . -type f -o -type l | sed 's|^\./||' | sort) >actual
	same_bytes expected actual
	for program in $PROGRAMS; do
		[ -x "$PREFIX/bin/$program" ] || { echo "$program not executable"; return 1; }
	done
	for page in $PROGRAMS threadline; do
		gzip -dc "$PREFIX/share/man/man1/$page.1.gz" >page
		same_bytes "$MAN_PAGES/$page.1" page || { echo "$page.1.gz is not the source page"; return 1; }
	done
	gzip -dc "$PREFIX/share/doc/threadpairs/changelog.gz" | head -n 1 >changelog.head
	grep -q "^threadpairs ($VERSION) " changelog.head ||
		{ echo "the changelog's latest entry is not for version $VERSION: $(cat changelog.head)"; return 1; }
}

@test "every installed program runs from the prefix" {
	run_each_program "$PREFIX/bin"
}

# bats test_tags=no-sanitizer
@test "the installed threadline finds its recorder through its link in bin" {
	skip_if_sanitized "threadline's preloaded recorder cannot share the process with it"
	"$PREFIX/bin/threadline" -o picture.svg "$PREFIX/bin/sumguard" >out 2>err ||
		{ echo "status $?"; cat err; return 1; }
	assert_equal "$(cat out)" "Sum =  100.000000 "
	grep -qx 'threadline: 1 mutex, 4 acquisitions, 0 failed trylocks, at most 1 holder at once, waited [0-9.]* us' err
	xmllint --noout picture.svg
}
