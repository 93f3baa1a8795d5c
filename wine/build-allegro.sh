#!/usr/bin/env bash
# wine/build-allegro.sh: prints the folder that holds Alleg40.Dll, its import
# library and Allegro's headers: Allegro 4.4 for Windows built from Debian's
# allegro4.4 source with the MinGW i686 compiler. The result is kept in a
# cache that clones share, keyed by the source and by our .def and shim,
# made under a temporary name and renamed, so a second run builds nothing.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
version=4.4.3.1
cache=${XDG_CACHE_HOME:-$HOME/.cache}/quorvel
key=$(cat "$here/build-allegro.sh" "$here/allegro/Alleg40.def" "$here/allegro/traced_pivot.c" |
  sha256sum | cut -c1-16)
entry="$cache/allegro-$version-$key"
if [ -f "$entry/Alleg40.Dll" ]; then
  echo "$entry"
  exit 0
fi
mkdir -p "$cache"
tmp=$(mktemp -d "$cache/.allegro-$key.XXXXXX")
trap 'rm -rf "$tmp"' EXIT

# The source: Debian 12's allegro4.4, fetched with a private sources list and
# package lists, so that the machine's apt configuration stays as it was.
src="$cache/allegro4.4-source"
tarball="$src/allegro4.4_$version.orig.tar.gz"
if [ ! -f "$tarball" ]; then
  echo "fetching Debian's allegro4.4 source into $src" >&2
  mkdir -p "$src/lists/partial"
  echo "deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg]" \
    "http://deb.debian.org/debian bookworm main" >"$src/sources.list"
  apt=(apt-get -q -o Dir::Etc::sourcelist="$src/sources.list" -o Dir::Etc::sourceparts=-
       -o Dir::State::Lists="$src/lists" -o APT::Sandbox::User=root)
  # Only the upstream tarball is needed; the Debian packaging part may be
  # missing from a mirror, so the tarball is checked against the .dsc here.
  # apt's own output goes to a log, shown when the tarball did not come.
  { "${apt[@]}" update &&
    (cd "$src" && "${apt[@]}" source --download-only "allegro4.4=2:$version-3"); } \
    >"$src/fetch.log" 2>&1 || true
  if [ ! -f "$tarball" ]; then
    cat "$src/fetch.log" >&2
    echo "allegro4.4 source: could not fetch $tarball" >&2
    exit 1
  fi
  dsc="$src/allegro4.4_$version-3.dsc"
  want=$(awk '/^Checksums-Sha256:/ { on = 1; next } /^[^ ]/ { on = 0 }
              on && $3 == "allegro4.4_'"$version"'.orig.tar.gz" { print $1 }' "$dsc")
  have=$(sha256sum "$tarball" 2>/dev/null | cut -d' ' -f1)
  if [ -z "$want" ] || [ "$want" != "$have" ]; then
    echo "allegro4.4 source: checksum does not match $dsc" >&2
    rm -f "$tarball"
    exit 1
  fi
fi

echo "building Allegro $version for Windows into $entry" >&2
tar -xzf "$tarball" -C "$tmp"
cmake -S "$tmp/allegro-$version" -B "$tmp/build" -G Ninja -Wno-dev \
  -DCMAKE_TOOLCHAIN_FILE="$here/../cmake/mingw-i686.cmake" -DCMAKE_BUILD_TYPE=Release \
  -DSHARED=OFF -DWANT_ALLEGROGL=OFF -DWANT_LOADPNG=OFF -DWANT_LOGG=OFF -DWANT_JPGALLEG=OFF \
  -DWANT_EXAMPLES=OFF -DWANT_TOOLS=OFF -DWANT_TESTS=OFF -DWANT_DOCS=OFF >"$tmp/configure.log"
cmake --build "$tmp/build" -- -j"$(nproc)" >"$tmp/build.log"

mkdir -p "$tmp/out/include"
cp -r "$tmp/allegro-$version/include/." "$tmp/out/include/"
cp -r "$tmp/build/include/." "$tmp/out/include/"
cc=i686-w64-mingw32-gcc
$cc -O2 -I"$tmp/out/include" -c "$here/allegro/traced_pivot.c" -o "$tmp/traced_pivot.o"
# The whole static library goes in: the .def picks the exports; libgcc is
# linked in so that the DLL needs only system libraries.
$cc -shared -o "$tmp/out/Alleg40.Dll" "$here/allegro/Alleg40.def" "$tmp/traced_pivot.o" \
  -Wl,--whole-archive "$tmp/build/lib/liballeg.a" -Wl,--no-whole-archive \
  -Wl,--out-implib,"$tmp/out/libAlleg40.a" -static-libgcc \
  -lgdi32 -lwinmm -lole32 -lddraw -ldinput -ldsound -ldxguid -lkernel32 -luser32 -lcomdlg32
mv -T "$tmp/out" "$entry" 2>/dev/null || true
echo "$entry"
