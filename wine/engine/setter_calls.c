#include "setter_calls.h"

#include <string.h>

const char* const SetterNames[8] = {"SetScreenOptionFlags",     "SetScreenResetTimer",
                                    "SetScreenPosition",        "SetScreenScale",
                                    "SetScreenScaleFocusSpeed", "SetScreenAngle",
                                    "SetScreenAngleCR",         "SetScreenAngleFocusSpeed"};

static const float Scales[] = {1.0f, 2.0f, 0.5f, 1.5f};
static const float Degrees[] = {0.0f, 45.0f, 90.0f, 180.0f, -90.0f};

unsigned NextRandom(unsigned* state) {
  *state = *state * 1103515245u + 12345u;
  return *state >> 8;
}

int32_t Bits(float value) {
  int32_t bits;
  memcpy(&bits, &value, 4);
  return bits;
}

int FillSetterCall(struct Call* call, unsigned value, struct CallArg args[4]) {
  int argc = 2;
  call->a = call->b = call->c = 0;
  switch (call->routine) {
    case 0:
      call->b = (int)(value % 1000);
      break;
    case 1:
      argc = 1, call->a = -1;
      break;
    case 2:
      argc = 4, call->b = -1, call->c = (int)(value % 21) - 10;
      break;
    case 3:
      argc = 3, call->b = -1, call->c = Bits(Scales[value % 4]);
      break;
    case 4:
    case 7:
      call->b = Bits(0.0f);
      break;
    case 5:
      argc = 3, call->b = -1, call->c = Bits(Degrees[value % 5]);
      break;
    case 6:
      argc = 3, call->b = -1, call->c = Bits(1.0f);
      break;
  }
  for (int i = 0; i < 4; ++i) args[i] = (struct CallArg){ARG_VALUE, 0, ""};
  args[0].value = call->a;
  args[1].value = call->b;
  args[2].value = call->c;
  /* SetScreenPosition: vertical offset in the third, horizontal in the fourth. */
  args[3].value = call->routine == 2 ? (int)((value / 21) % 21) - 10 : 0;
  if (call->routine == 2) call->a = args[3].value;
  return argc;
}

void TimedSetterCall(HMODULE module, struct Call* call, const struct CallArg args[4], int argc,
                     volatile long* clock) {
  int32_t cell;
  call->start = InterlockedIncrement(clock);
  call->result = CallExport(module, SetterNames[call->routine], argc, args, &cell);
  call->end = InterlockedIncrement(clock);
}
