// A fuzzer stands on the preview and native/, not on another top program.
#include "native/fake_engine.h"
#include "preview/input/script.h"
#include "stress/setter_stress.h"
