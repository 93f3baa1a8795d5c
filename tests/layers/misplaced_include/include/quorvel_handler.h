// The public interface reaching into the module and into Windows.
#pragma once

#include <windows.h>

#include "adjust/setters.h"
#include "include/quorvel_types.h"
