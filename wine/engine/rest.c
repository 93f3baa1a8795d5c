#include "modes.h"
int RunRehook(const char* dll) {
  (void)dll;
  return 3;
}
int RunStress(const char* dll, int seconds, int threads, unsigned seed) {
  (void)dll;
  (void)seconds;
  (void)threads;
  (void)seed;
  return 3;
}
int RunBench(const char* dll, int frames) {
  (void)dll;
  (void)frames;
  return 3;
}
