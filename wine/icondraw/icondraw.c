/* quorvel-icondraw.exe DLL RESOURCE SIZE RRGGBB: loads the icon RESOURCE of
   DLL as the module loads it (LoadIconA, the system's icon size), draws it
   at SIZE x SIZE over the colour RRGGBB as a tray draws an icon
   (DrawIconEx), and prints the loaded icon's size ("size W H"), then the
   pixels as RRGGBB words, a row a line. The DLL is mapped as data: its entry
   routine does not run. */
#include <stdio.h>
#include <stdlib.h>
#include <windows.h>

int main(int argc, char** argv) {
  if (argc != 5) {
    fputs("usage: quorvel-icondraw.exe DLL RESOURCE SIZE RRGGBB\n", stderr);
    return 2;
  }
  const int size = atoi(argv[3]);
  const unsigned background = (unsigned)strtoul(argv[4], NULL, 16);
  if (size < 1 || size > 256) return 2;
  HMODULE module = LoadLibraryExA(argv[1], NULL, LOAD_LIBRARY_AS_DATAFILE);
  HICON icon = module ? LoadIconA(module, MAKEINTRESOURCEA(atoi(argv[2]))) : NULL;
  if (!icon) {
    fprintf(stderr, "no icon %s in %s: %lu\n", argv[2], argv[1], GetLastError());
    return 1;
  }
  ICONINFO parts;
  BITMAP colour;
  if (!GetIconInfo(icon, &parts) ||
      !GetObjectA(parts.hbmColor ? parts.hbmColor : parts.hbmMask, sizeof colour, &colour))
    return 1;
  printf("size %ld %ld\n", colour.bmWidth, colour.bmHeight);
  BITMAPINFO info = {0};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = size;
  info.bmiHeader.biHeight = -size; /* top row first */
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  unsigned* pixels = NULL;
  HDC dc = CreateCompatibleDC(NULL);
  HBITMAP bitmap = CreateDIBSection(dc, &info, DIB_RGB_COLORS, (void**)&pixels, NULL, 0);
  if (!dc || !bitmap) return 1;
  SelectObject(dc, bitmap);
  for (int i = 0; i < size * size; ++i) pixels[i] = background;
  if (!DrawIconEx(dc, 0, 0, icon, size, size, 0, NULL, DI_NORMAL)) return 1;
  GdiFlush();
  for (int y = 0; y < size; ++y)
    for (int x = 0; x < size; ++x)
      printf("%06x%c", pixels[y * size + x] & 0xFFFFFF, x + 1 < size ? ' ' : '\n');
  return 0;
}
