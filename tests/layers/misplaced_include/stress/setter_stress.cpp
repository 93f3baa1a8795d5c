// The stress run shares the fake engine through native/, not through tests/.
#include "native/fake_engine.h"
#include "tests/support/fake_allegro.h"
