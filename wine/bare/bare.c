/* quorvel-bare.exe DLL: a process without Alleg40.Dll that loads the module,
   as a host other than the engine would. The module must show its box and
   end the process with exit code 1; reaching the end returns 4. */
#include <stdio.h>
#include <windows.h>

int main(int argc, char** argv) {
  if (argc != 2) {
    fputs("usage: quorvel-bare.exe DLL\n", stderr);
    return 2;
  }
  HMODULE module = LoadLibraryA(argv[1]);
  printf("loaded %p\n", (void*)module);
  return 4;
}
