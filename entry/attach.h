// Binding to the running engine and its Allegro library.
#pragma once

#include <cstdint>

int32_t AttachToHost();
int32_t ShowTrayNotice(const char* title);
