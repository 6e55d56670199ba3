#!/usr/bin/env bash
# Checks what users and packagers get:
# - `cmake --install` of the default (static) build: the program, the
#   licence and the gzipped manual page, which groff accepts without
#   warnings and man renders at 60, 80 and 120 columns with every literal
#   whole;
# - the .tar.gz of that build;
# - the source .tar.gz, which holds exactly the files under version control
#   from a clone that has untracked files too, and says how it was made
#   from a tree without Git;
# - the .deb of the deb preset: its fields and files, `lintian --fail-on
#   error`, the program in it writing the trace, the same bytes when
#   built again from another clone in another directory, and no .deb but
#   an error naming dpkg-dev where dpkg-shlibdeps is missing (as root, in a
#   mount namespace; skipped and named in the last line otherwise);
# - the Windows .zip of a MinGW build.
# Needs: git, cmake, dpkg-dev, lintian, groff, man-db, unzip,
# g++-mingw-w64-x86-64-posix.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$root"

fail() {
  echo "package check: $*" >&2
  exit 1
}

# Compares the sorted file list on stdin with the arguments.
expect_files() { # what
  local what=$1 actual expected
  shift
  actual=$(sort)
  expected=$(printf '%s\n' "$@" | sort)
  [ "$actual" = "$expected" ] || fail "$what holds:"$'\n'"$actual"$'\n'"instead of:"$'\n'"$expected"
}

# The files in an archive listing, without directories or the top directory.
files_below_top() { grep -v '/$' | sed 's|^[^/]*/||'; }

echo "-- Linux build and install"
cmake --preset default -B "$work/linux" -DBUILD_TESTING=OFF >/dev/null
cmake --build "$work/linux" >/dev/null
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$work/linux/CMakeCache.txt")

cmake --install "$work/linux" --prefix "$work/prefix" >/dev/null
(cd "$work/prefix" && find . -type f | sed 's|^\./||') | expect_files "the install" \
  bin/selection-sort share/man/man1/selection-sort.1.gz share/doc/selection-sort/copyright
man_page="$work/prefix/share/man/man1/selection-sort.1.gz"
warnings=$(zcat "$man_page" | groff -man -ww -z 2>&1)
[ -z "$warnings" ] || fail "groff warns about the manual page: $warnings"

echo "-- the manual page keeps its literals whole at 60, 80 and 120 columns"
literals=('“( 0)”' '“( 1) ==> ”' '“Total Swap : 7”' '“ , ”' '“Press any key to continue . . . ”')
for width in 60 80 120; do
  page=$(MANWIDTH=$width LC_ALL=C.UTF-8 man -l "$man_page" 2>/dev/null | col -bx)
  for literal in "${literals[@]}"; do
    grep -qF -- "$literal" <<<"$page" ||
      fail "at $width columns the manual page stretches or splits $literal"
  done
done

echo "-- .tar.gz"
(cd "$work/linux" && cpack -B "$work/packages" >/dev/null)
tar -tzf "$work/packages/selection-sort-$version-Linux.tar.gz" | files_below_top |
  expect_files "the .tar.gz" bin/selection-sort share/man/man1/selection-sort.1.gz \
  share/doc/selection-sort/copyright

echo "-- source .tar.gz, from a clone with untracked files and from a tree without Git"
# What a working tree gathers: notes, an editor's folder, Visual Studio's
# out/, a patch's leftovers.
sources="$work/sources/selection-sort"
git clone -q "$root" "$sources"
mkdir -p "$sources/.vscode" "$sources/out"
touch "$sources/notes.txt" "$sources/.vscode/settings.json" "$sources/out/junk.txt" \
  "$sources/src/main.cpp.orig"
cmake -S "$sources" -B "$sources/build" -DBUILD_TESTING=OFF >/dev/null
(cd "$sources/build" && cpack --config CPackSourceConfig.cmake -B "$work/source-package" >/dev/null)
mapfile -t tracked < <(git -C "$sources" ls-files)
tar -tzf "$work/source-package/selection-sort-$version-Source.tar.gz" | files_below_top |
  expect_files "the source .tar.gz" "${tracked[@]}"
rm -rf "$sources/.git"
packed=$(cd "$sources/build" && cpack --config CPackSourceConfig.cmake -B "$work/source-package")
grep -q '^-- Not a Git clone: the source archive holds every file' <<<"$packed" ||
  fail "the source archive of a tree without Git came with no note"

echo "-- .deb, built twice from two clones"
contact="Package Check <package-check@selection-sort.org>"
export SOURCE_DATE_EPOCH
SOURCE_DATE_EPOCH=$(git log -1 --format=%ct)
for clone in a b; do
  git clone -q "$root" "$work/clone-$clone/selection-sort"
  (cd "$work/clone-$clone/selection-sort" &&
    cmake --preset deb -DCPACK_PACKAGE_CONTACT="$contact" >/dev/null &&
    cmake --build --preset deb >/dev/null &&
    cd build-deb && cpack -G DEB >/dev/null)
done
deb=$(echo "$work/clone-a/selection-sort/build-deb/selection-sort_${version}_"*.deb)
[ -f "$deb" ] || fail "no .deb for version $version"
cmp -s "$deb" "$work/clone-b/selection-sort/build-deb/${deb##*/}" ||
  fail "two builds of one commit gave different .deb files"
for field in Package=selection-sort Version="$version" Section=education Maintainer="$contact"; do
  [ "$(dpkg-deb --field "$deb" "${field%%=*}")" = "${field#*=}" ] || fail ".deb field $field"
done
dpkg-deb --field "$deb" Depends | grep -q 'libc6' || fail ".deb declares no library dependencies"
dpkg-deb --contents "$deb" | awk '$1 !~ /^d/ { print $NF }' | expect_files "the .deb" \
  ./usr/bin/selection-sort ./usr/share/man/man1/selection-sort.1.gz \
  ./usr/share/doc/selection-sort/copyright ./usr/share/doc/selection-sort/changelog.gz
lintian --fail-on error "$deb" ||
  fail "lintian rejects the .deb"
dpkg-deb -x "$deb" "$work/deb"
"$work/deb/usr/bin/selection-sort" </dev/null | cmp -s - tests/expected_output.txt ||
  fail "the program from the .deb does not write the expected trace"

# CPack only notes a missing dpkg-shlibdeps and writes an empty Depends.
echo "-- .deb without dpkg-shlibdeps: no package, and a message that names dpkg-dev"
skipped=()
shlibdeps=$(command -v dpkg-shlibdeps)
if [ "$(id -u)" -eq 0 ] && unshare --mount true 2>/dev/null; then
  # A file that cannot be executed, mounted over it where only cpack sees it.
  touch "$work/not-a-program"
  rm "$work/clone-b/selection-sort/build-deb/${deb##*/}"
  if (cd "$work/clone-b/selection-sort/build-deb" &&
    unshare --mount sh -c 'mount --bind "$1" "$2" && exec cpack -G DEB' sh \
      "$work/not-a-program" "$shlibdeps") >"$work/no-shlibdeps.log" 2>&1; then
    cat "$work/no-shlibdeps.log"
    fail "cpack made a .deb without dpkg-shlibdeps"
  fi
  grep -q 'install dpkg-dev' "$work/no-shlibdeps.log" ||
    fail "cpack failed without dpkg-shlibdeps, but did not name dpkg-dev: $(cat "$work/no-shlibdeps.log")"
  [ ! -e "$work/clone-b/selection-sort/build-deb/${deb##*/}" ] || fail "a .deb came out all the same"
else
  skipped+=("the .deb without dpkg-shlibdeps (needs root and mount namespaces)")
fi

echo "-- Windows build and .zip"
cmake --preset mingw-x86_64 -B "$work/windows" >/dev/null
cmake --build "$work/windows" >/dev/null
(cd "$work/windows" && cpack -B "$work/packages" >/dev/null)
unzip -Z1 "$work/packages/selection-sort-$version-win64.zip" | files_below_top |
  expect_files "the .zip" selection-sort.exe README.md LICENSE.txt

what="install, manual page, .tar.gz, sources, .deb (lintian, reproducible) and .zip"
if ((${#skipped[@]})); then
  echo "-- packages pass: $what; NOT checked: ${skipped[*]}"
else
  echo "-- packages pass: $what, and no .deb without dpkg-shlibdeps"
fi
