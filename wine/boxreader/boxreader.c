/* quorvel-boxreader.exe CAPTION SECONDS: prints the text of the message box
   with that caption once it shows, as a screen reader would read it (the
   box's text control), byte by byte in hexadecimal so that its line breaks
   arrive as they are; the box stays open for the user to close. Exit code 1
   when no such box showed in time. */
#include <stdio.h>
#include <stdlib.h>
#include <windows.h>

/* The control of a message box that holds its text. */
#define MESSAGE_TEXT_CONTROL 0xFFFF

int main(int argc, char** argv) {
  if (argc != 3) {
    fputs("usage: quorvel-boxreader.exe CAPTION SECONDS\n", stderr);
    return 2;
  }
  const int tries = atoi(argv[2]) * 20;
  for (int i = 0; i < tries; ++i) {
    HWND box = FindWindowA("#32770", argv[1]);
    char text[2048];
    if (box && GetDlgItemTextA(box, MESSAGE_TEXT_CONTROL, text, sizeof text) > 0) {
      for (const char* c = text; *c; ++c) printf("%02x", (unsigned char)*c);
      printf("\n");
      return 0;
    }
    Sleep(50);
  }
  return 1;
}
