// Binding to the running engine and its Allegro library.
#pragma once

#include <cstdint>

// Items of the attachment kept for the life of the process.
struct AttachItems {
  uint32_t noticeCounter = 0;  // gives each tray notice its icon identifier
};
extern AttachItems Attachment;

int32_t AttachToHost();
int32_t ShowTrayNotice(const char* title);
