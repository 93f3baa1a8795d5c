// A fuzzer stands on the preview and host/, not on another top program.
#include "host/fake_engine.h"
#include "preview/input/script.h"
#include "stress/setter_stress.h"
