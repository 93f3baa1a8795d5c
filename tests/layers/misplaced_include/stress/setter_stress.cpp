// The stress run shares the fake engine through host/, not through tests/.
#include "host/fake_engine.h"
#include "tests/support/fake_allegro.h"
