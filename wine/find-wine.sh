#!/usr/bin/env bash
# wine/find-wine.sh: prints the folder of a WoW64 Wine install (the one that
# holds bin/wine), from QUORVEL_WINE: an install folder, or a tarball of one
# that is unpacked once into a cache that every clone shares. Prints nothing
# and fails with a one-line reason on stderr when there is none.
set -euo pipefail

wine_from_folder() {
  local dir=$1 found
  found=$(find "$dir" -maxdepth 3 -path '*/bin/wine' -type f -perm -u+x 2>/dev/null | head -n 1)
  [ -n "$found" ] || return 1
  dirname "$(dirname "$found")"
}

src=${QUORVEL_WINE:-}
if [ -z "$src" ]; then
  echo "QUORVEL_WINE is not set" >&2
  exit 1
fi
if [ -d "$src" ]; then
  wine_from_folder "$src" || { echo "no bin/wine under $src" >&2; exit 1; }
  exit 0
fi
if [ ! -f "$src" ]; then
  echo "QUORVEL_WINE names $src, which does not exist" >&2
  exit 1
fi

# A tarball: keyed by its size and modification time, unpacked to a
# temporary name beside the cache entry and renamed into place, so that an
# interrupted unpack never leaves a half entry and two clones racing both
# end with one whole copy.
cache=${XDG_CACHE_HOME:-$HOME/.cache}/quorvel
key=$(stat -c '%s-%Y' "$src")
entry="$cache/wine-$key"
if [ ! -d "$entry" ]; then
  mkdir -p "$cache"
  tmp=$(mktemp -d "$cache/.wine-$key.XXXXXX")
  trap 'rm -rf "$tmp"' EXIT
  echo "unpacking $src into $entry" >&2
  tar -xf "$src" -C "$tmp"
  mv -T "$tmp" "$entry" 2>/dev/null || rm -rf "$tmp"
  trap - EXIT
fi
wine_from_folder "$entry" || { echo "no bin/wine in $src" >&2; exit 1; }
