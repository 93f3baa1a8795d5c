#!/usr/bin/env bash
# runner/build-unicorn.sh: prints the prefix of a static Unicorn (x86 only)
# built from Debian 13's unicorn-engine source, for the runner. Unicorn 2.1
# keeps emulated stores on QEMU's fast path where Debian 12's 2.0.1 sends
# every store through the slow one, which halves the runner's time a frame.
# The result is kept in a cache that clones share, keyed by this script,
# made under a temporary name and renamed, so a second run builds nothing.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
version=2.1.1
tarball_sha256=8740b03053162c1ace651364c4c5e31859eeb6c522859aa00cb4c31fa9cbbed2
pool=http://deb.debian.org/debian/pool/main/u/unicorn-engine
cache=${XDG_CACHE_HOME:-$HOME/.cache}/quorvel
key=$(sha256sum <"$here/build-unicorn.sh" | cut -c1-16)
entry="$cache/unicorn-$version-$key"
if [ -f "$entry/lib/libunicorn.a" ]; then
  echo "$entry"
  exit 0
fi
mkdir -p "$cache"
tmp=$(mktemp -d "$cache/.unicorn-$key.XXXXXX")
trap 'rm -rf "$tmp"' EXIT

# The source: the upstream tarball of Debian's package, fetched by its exact
# name and checked against the checksum that unicorn-engine_2.1.1-2.dsc gives.
src="$cache/unicorn-source"
tarball="$src/unicorn-engine_$version.orig.tar.gz"
if [ ! -f "$tarball" ] || [ "$(sha256sum <"$tarball" | cut -d' ' -f1)" != "$tarball_sha256" ]; then
  echo "fetching Debian's unicorn-engine $version source into $src" >&2
  mkdir -p "$src"
  url="$pool/unicorn-engine_$version.orig.tar.gz"
  if ! curl -fsSL --retry 3 -o "$tmp/source.tar.gz" "$url"; then
    echo "unicorn-engine source: could not fetch $url" >&2
    exit 1
  fi
  if [ "$(sha256sum <"$tmp/source.tar.gz" | cut -d' ' -f1)" != "$tarball_sha256" ]; then
    echo "unicorn-engine source: checksum does not match for $version" >&2
    exit 1
  fi
  mv "$tmp/source.tar.gz" "$tarball"
fi

echo "building Unicorn $version into $entry" >&2
tar -xzf "$tarball" -C "$tmp"
# Its g_array_free always keeps the array's own block (its reference count is
# left out), so each uc_close leaks 32 bytes, which LeakSanitizer reports in
# every test that closes an engine; uc_close is the only caller, so the
# block is freed.
garray="$tmp/unicorn-$version/glib_compat/garray.c"
grep -q '^    flags |= PRESERVE_WRAPPER;$' "$garray" || {
  echo "unicorn-engine source: $garray is not the expected one" >&2
  exit 1
}
sed -i 's/^    flags |= PRESERVE_WRAPPER;$//' "$garray"
cmake -S "$tmp/unicorn-$version" -B "$tmp/build" -G Ninja -Wno-dev -DCMAKE_BUILD_TYPE=Release \
  -DUNICORN_ARCH=x86 -DBUILD_SHARED_LIBS=OFF -DUNICORN_BUILD_TESTS=OFF -DUNICORN_INSTALL=ON \
  -DCMAKE_POSITION_INDEPENDENT_CODE=ON -DCMAKE_INSTALL_PREFIX="$tmp/out" \
  -DCMAKE_INSTALL_LIBDIR=lib >"$tmp/configure.log" 2>&1 || {
  tail -n 40 "$tmp/configure.log" >&2
  exit 1
}
cmake --build "$tmp/build" -- -j"$(nproc)" >"$tmp/build.log" 2>&1 || {
  tail -n 40 "$tmp/build.log" >&2
  exit 1
}
cmake --install "$tmp/build" >"$tmp/install.log" 2>&1 || {
  tail -n 40 "$tmp/install.log" >&2
  exit 1
}
# The install's files name the temporary folder; the runner needs only these.
mkdir -p "$tmp/entry/lib"
cp "$tmp/out/lib/libunicorn.a" "$tmp/entry/lib/"
cp -r "$tmp/out/include" "$tmp/entry/"
mv -T "$tmp/entry" "$entry" 2>/dev/null || true
echo "$entry"
