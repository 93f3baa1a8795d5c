/* The framework threads' setter calls, shared by the stress run and the
   recorded run so that one serialisation rule (wine/tier) checks both: the
   values that change the drawing come from small sets that map exactly to
   the drawing's arguments; the others keep the drawing as it is (focus
   speeds 0, held timers, the rotation centre in the middle). */
#pragma once

#include <stdint.h>

#include "framework.h"

/* One call as the checkers read it: the setter by index into SetterNames,
   its three telling arguments, two ticks of the shared clock around it and
   its result. SetScreenPosition keeps its horizontal offset in a. */
struct Call {
  unsigned char routine;
  int a, b, c;
  long start, end;
  int result;
};

extern const char* const SetterNames[8];

unsigned NextRandom(unsigned* state);
int32_t Bits(float value);

/* Fills call and args for setter routine from a random value; the option
   setter's flags stay 0 (the caller may set them). Returns the count of
   arguments. */
int FillSetterCall(struct Call* call, unsigned value, struct CallArg args[4]);

/* Makes the call, taking a tick of *clock before and after it. */
void TimedSetterCall(HMODULE module, struct Call* call, const struct CallArg args[4], int argc,
                     volatile long* clock);
