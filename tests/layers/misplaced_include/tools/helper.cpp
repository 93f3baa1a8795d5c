// A folder the table does not know.
#include "state/module_state.h"
