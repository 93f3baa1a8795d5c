#!/usr/bin/env bash
# wine/build-engine.sh OUT: builds quorvel-engine.exe, quorvel-bare.exe,
# quorvel-boxreader.exe and quorvel-icondraw.exe into OUT with the MinGW i686 compiler, against
# Alleg40.Dll (copied beside them), when a source is newer than the program.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
out=$1
allegro=$("$here/build-allegro.sh")
mkdir -p "$out"
cc=(i686-w64-mingw32-gcc -std=gnu11 -O2 -Wall -Wextra -Werror -msse2 -mfpmath=sse
    -DALLEGRO_NO_MAGIC_MAIN -I"$allegro/include" -I"$here/..")
exe="$out/quorvel-engine.exe"
newest=$(ls -t "$here"/engine/*.[ch] "$here/../include/quorvel_handler.h" "$here/build-engine.sh" \
  "$allegro/Alleg40.Dll" | head -n 1)
if [ ! -f "$exe" ] || [ "$newest" -nt "$exe" ]; then
  # Linked at 0x400000 without relocations: the image owns the engine's
  # fixed addresses, so nothing else can be mapped there.
  "${cc[@]}" -o "$exe.tmp" "$here"/engine/*.c -L"$allegro" -lAlleg40 \
    -Wl,--image-base,0x400000 -Wl,--disable-dynamicbase -Wl,--disable-reloc-section \
    -static-libgcc -mconsole -s
  mv "$exe.tmp" "$exe"
fi
for tool in bare boxreader icondraw; do
  program="$out/quorvel-$tool.exe"
  if [ ! -f "$program" ] || [ "$here/$tool/$tool.c" -nt "$program" ]; then
    i686-w64-mingw32-gcc -std=gnu11 -O2 -Wall -Wextra -Werror -o "$program.tmp" \
      "$here/$tool/$tool.c" -lgdi32 -s
    mv "$program.tmp" "$program"
  fi
done
cp -p "$allegro/Alleg40.Dll" "$out/Alleg40.Dll"
