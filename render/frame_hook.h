// The per-frame transform that takes the place of the screen method, and the
// worker that keeps it installed.
#pragma once

#include <cstdint>

#include "platform/os.h"
#include "state/host_layout.h"

// The transform's own items, touched only on the engine's thread.
struct FrameTransformItems {
  HostBitmap* bufferBitmap = nullptr;
  int32_t bufferWidth = 0;
  int32_t bufferHeight = 0;
  int32_t bufferDepth = 0;
  FrameInfo* frameInfo = nullptr;
  HostBitmap* frameBitmap = nullptr;
  // Calls of FrameHook under way (the engine presents on one thread), the
  // method the outermost one called, and what a frame calls in place of the
  // chaining method once one is known.
  int32_t hookDepth = 0;
  ScreenMethod outerMethod = nullptr;
  ScreenMethod bypassMethod = nullptr;
};
extern FrameTransformItems FrameTransform;

// This copy's place among copies of the module in the process
// (hook_peers.cpp). laterCopy is written at attachment, before the worker
// is queued, and only read afterwards; the rest belongs to the worker.
struct HookPeerItems {
  bool laterCopy = false;
  ScreenMethod testedRoutine = nullptr;
  bool testedRegistered = false;
};
extern HookPeerItems HookPeers;
void RegisterFrameHook();
bool IsRegisteredHook(ScreenMethod routine);

int32_t FrameHook(HostBitmap* bitmap);
int32_t LookupFrameSource();
int32_t EaseToward(float* current, float target, float divisor);
int32_t StepToward(int32_t* current, int32_t target, float divisor);

uint32_t OS_STDCALL HookWorker(void* context);
int32_t InstallFrameHook();
void SaveScreenMethod(ScreenMethod found);
int32_t EnsureInitialized();
