// The scenarios the explorer plays: the host's replacements, the framework's
// calls, copies of the module and the start-up, each a few timed events.
#include <cstdint>
#include <string>
#include <vector>

#include "explore/explore.h"

namespace explore {

const std::vector<Scenario>& Scenarios() {
  static const std::vector<Scenario> scenarios = [] {
    std::vector<Scenario> list;
    // The host puts new screen methods into the slot while the worker's
    // passes fall due (every 50 ms).
    Scenario method;
    method.name = "replace-method";
    method.frames = 30;
    method.replacements = {{50, false}, {100, false}, {150, false}};
    list.push_back(method);
    // The same with the host's times off the worker's 50 ms passes.
    Scenario offset = method;
    offset.name = "replace-method-offset";
    offset.replacements = {{55, false}, {105, false}, {155, false}};
    list.push_back(offset);
    // A change of graphics mode: new screen bitmaps, and a new method
    // into one of them.
    Scenario bitmap;
    bitmap.name = "replace-bitmap";
    bitmap.frames = 30;
    bitmap.replacements = {{50, true}, {100, false}, {150, true}};
    list.push_back(bitmap);
    // The same, each change made while a frame is being drawn: between the
    // hook's entry and its return.
    Scenario midFrame = bitmap;
    midFrame.name = "replace-mid-frame";
    midFrame.midFrame = true;
    list.push_back(midFrame);
    // Two framework threads: relative moves and absolute zooms against the
    // frames.
    Scenario setters;
    setters.name = "setters";
    setters.frames = 12;
    setters.frameworkThreads = {{{10, "SetScreenPosition", 1, -1, 3, 5},
                                 {20, "SetScreenScale", 0, -1, 1.5, 0},
                                 {30, "SetScreenPosition", 1, -1, -7, 11},
                                 {40, "SetScreenPosition", 1, -1, 13, -2}},
                                {{10, "SetScreenPosition", 1, -1, 17, 19},
                                 {20, "SetScreenScale", 0, -1, 0.75, 0},
                                 {30, "SetScreenPosition", 1, -1, 23, -29},
                                 {40, "SetScreenAngle", 0, -1, 45, 0}}};
    list.push_back(setters);
    // Two copies of the module, each with its worker: the second's first
    // pass saves the first's hook, the first's next pass would save the
    // second's.
    Scenario copies = method;
    copies.name = "two-copies";
    copies.copies = 2;
    copies.replacements = {};
    list.push_back(copies);
    // The same against the host's replacements. A copy whose worker never
    // saw the newest method may still send a frame to a replaced one.
    Scenario copiesReplaced = copies;
    copiesReplaced.name = "two-copies-replaced";
    copiesReplaced.replacements = {{50, false}, {100, true}, {150, false}};
    list.push_back(copiesReplaced);
    // All eight setters from two framework threads, with timers that run
    // out during the frames, the reset timer, and in-place drawing switched
    // on and off.
    Scenario everySetter;
    everySetter.name = "every-setter";
    everySetter.frames = 16;
    everySetter.frameworkThreads = {{{10, "SetScreenPosition", 1, 3, 3, 5},
                                     {20, "SetScreenScaleFocusSpeed", 0, -1, 1.0, 0},
                                     {30, "SetScreenOptionFlags", 1, 0, 0, 0},
                                     {40, "SetScreenAngleCR", 0, 2, 0.5, 0},
                                     {60, "SetScreenOptionFlags", INT32_MIN | 1, 0, 0, 0}},
                                    {{10, "SetScreenScale", 0, 4, 1.5, 0},
                                     {20, "SetScreenAngle", 0, 5, 30, 0},
                                     {30, "SetScreenResetTimer", 0, 6, 0, 0},
                                     {40, "SetScreenAngleFocusSpeed", 0, -1, 0.5, 0},
                                     {50, "SetScreenPosition", 0, -1, 10, 20}}};
    list.push_back(everySetter);
    // Start-up: the framework checks the module and calls setters, by name
    // and through the functions table, while the module attaches, its
    // worker makes its first passes and the first frames are drawn.
    Scenario startup;
    startup.name = "startup";
    startup.startup = true;
    startup.frames = 6;
    startup.frameworkThreads = {{{0, "CheckEngineVersion", 0, 0, 0, 0},
                                 {0, "SetScreenScale", 0, -1, 1.5, 0},
                                 {0, "CheckEngineVersion", 0, 0, 0, 0},
                                 {0, "table:SetScreenPosition", 1, -1, 3, 5},
                                 {20, "SetScreenAngle", 0, -1, 45, 0}},
                                {{0, "CheckModuleVersion", 0, 1, 0, 0},
                                 {0, "table:CheckEngineVersion", 0, 0, 0, 0},
                                 {0, "SetScreenPosition", 1, -1, 17, 19},
                                 {0, "table:SetScreenScale", 0, 3, 0.75, 0},
                                 {10, "SetScreenAngleCR", 0, 2, 0.5, 0}}};
    list.push_back(startup);
    // The first frames against option setters: the first frame makes the
    // buffer and sets the ready and started bits in the record's flag word
    // while two framework threads set and clear option flags in it.
    Scenario firstFrames;
    firstFrames.name = "first-frames";
    firstFrames.firstFrames = true;
    firstFrames.frames = 6;
    firstFrames.frameworkThreads = {{{0, "SetScreenOptionFlags", 1, 0, 0, 0},
                                     {0, "SetScreenScale", 0, -1, 1.5, 0},
                                     {0, "SetScreenOptionFlags", 4, 1, 0, 0},
                                     {20, "SetScreenOptionFlags", INT32_MIN | 1, 0, 0, 0}},
                                    {{0, "SetScreenOptionFlags", 2, 2, 0, 0},
                                     {0, "SetScreenAngle", 0, -1, 30, 0},
                                     {0, "SetScreenOptionFlags", INT32_MIN | 2, 0, 0, 0},
                                     {10, "SetScreenPosition", 1, -1, 3, 5}}};
    list.push_back(firstFrames);
    // Recording on: three framework threads' setters and the frames fill
    // the recording's ring while the worker drains it.
    Scenario recording;
    recording.name = "recording";
    recording.recording = true;
    recording.frames = 8;
    recording.frameworkThreads = {{{0, "SetScreenPosition", 1, -1, 3, 5},
                                   {10, "SetScreenScale", 0, 3, 1.5, 0},
                                   {20, "SetScreenPosition", 1, -1, -7, 11}},
                                  {{0, "SetScreenAngle", 0, -1, 30, 0},
                                   {10, "SetScreenOptionFlags", 1, 0, 0, 0},
                                   {30, "SetScreenAngleCR", 0, 2, 0.5, 0}},
                                  {{0, "SetScreenPosition", 1, -1, 17, 19},
                                   {20, "SetScreenScaleFocusSpeed", 0, -1, 1.0, 0},
                                   {40, "SetScreenPosition", 1, -1, 23, -29}}};
    list.push_back(recording);
    // Three threads make their first timed boxes and their first heap
    // calls together, in both orders, while frames are drawn.
    Scenario firstUses;
    firstUses.name = "first-lookups";
    firstUses.frames = 4;
    using Use = Scenario::FirstUse;
    firstUses.firstUseThreads = {{Use::TimedMessage, Use::HeapSize},
                                 {Use::HeapSize, Use::TimedMessage},
                                 {Use::TimedMessage, Use::HeapSize}};
    list.push_back(firstUses);
    // Everything at once.
    Scenario all = setters;
    all.name = "all";
    all.frames = 30;
    all.replacements = {{50, false}, {100, true}, {150, false}};
    list.push_back(all);
    return list;
  }();
  return scenarios;
}

const Scenario* FindScenario(const std::string& name) {
  for (const Scenario& s : Scenarios())
    if (s.name == name) return &s;
  return nullptr;
}

}  // namespace explore
