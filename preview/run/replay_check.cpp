/*
 * Compares a replayed run with its recording frame by frame and words the outcome.
 * CheckReplayFrame takes the run's frames in rising order, finds each one's recorded entry with a
 * cursor kept in the ReplayCheck, and stores the text of the first difference there. ReportReplay,
 * meant for after the last frame, turns that state into one note and a true or false result.
 */
#include "preview/run/replay_check.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "preview/common/messages.h"

namespace preview {

namespace {

std::string Spelled(float value) {
  // Nine significant digits tell any two different finite floats apart, so values one bit apart
  // are still spelled differently in the message.
  char text[32];
  std::snprintf(text, sizeof text, "%.9g", static_cast<double>(value));
  return text;
}

// The same bits, or both not numbers.
bool SameFloat(float a, float b) {
  if (std::isnan(a) && std::isnan(b)) return true;
  uint32_t x, y;
  // Comparing bits rather than values makes 0 and -0 differ, which == would call equal.
  std::memcpy(&x, &a, sizeof x);
  std::memcpy(&y, &b, sizeof y);
  return x == y;
}

// The first value that differs, as "name R recorded, H here"; empty when
// all agree. The record's values are compared when the module's record is
// readable (the DLL without its symbols hides it), the drawing call's
// arguments always.
std::string FirstDifference(const RecordedFrame& r, const PresentedFrame& p) {
  const AdjustmentCopy& m = p.record;
  struct Real {
    const char* name;
    float recorded;
    float here;
  };
  struct Whole {
    const char* name;
    int32_t recorded;
    int32_t here;
  };
  if (m.known) {
    for (const Real& v :
         {Real{"scale", r.scale, m.scaleCurrent}, Real{"angle", r.angle, m.angleCurrent},
          Real{"angle-cr", r.angleCr, m.angleCrCurrent}})
      if (!SameFloat(v.recorded, v.here))
        return std::string(v.name) + " " + Spelled(v.recorded) + " recorded, " + Spelled(v.here) +
               " here";
    for (const Whole& v :
         {Whole{"offset-x", r.offsetX, m.offsetX}, Whole{"offset-y", r.offsetY, m.offsetY}})
      if (v.recorded != v.here)
        return std::string(v.name) + " " + std::to_string(v.recorded) + " recorded, " +
               std::to_string(v.here) + " here";
  }
  // Reached when the record's values agree or cannot be read; without a drawing call there are no
  // arguments to compare, so its absence is the difference.
  if (!p.pivot.made) return "a drawing call recorded, none here";
  for (const Whole& v :
       {Whole{"x", r.x, p.pivot.x}, Whole{"y", r.y, p.pivot.y},
        Whole{"pivot-x", r.pivotX, p.pivot.cx}, Whole{"pivot-y", r.pivotY, p.pivot.cy},
        Whole{"drawing angle", r.drawAngle, p.pivot.angle},
        Whole{"drawing scale", r.drawScale, p.pivot.scale}})
    if (v.recorded != v.here)
      return std::string(v.name) + " " + std::to_string(v.recorded) + " recorded, " +
             std::to_string(v.here) + " here";
  return "";
}

}  // namespace

void CheckReplayFrame(ReplayCheck& check, int frame, const PresentedFrame& presented) {
  // Once parted, later frames are ignored, so parting keeps describing the first difference.
  if (!check.active || check.parted) return;
  while (check.next < check.frames.size() && check.frames[check.next].frame < frame) ++check.next;
  // With entries for frames 5 and 8, frame 6 passes over 5, stops at 8 and returns, leaving 8 for
  // its own turn. This needs the entries sorted by frame.
  if (check.next == check.frames.size() || check.frames[check.next].frame != frame) return;
  const RecordedFrame& recorded = check.frames[check.next++];
  // An entry without known values is used up but not counted in compared.
  if (!recorded.known) return;
  ++check.compared;
  const std::string difference = FirstDifference(recorded, presented);
  if (difference.empty()) return;
  check.parted = true;
  // With an origin of 100, the run's frame 7 is named as recorded frame 107.
  check.parting = "the replay parts from the recording at frame " + std::to_string(frame) +
                  " (recorded frame " + std::to_string(check.origin + frame) + ", line " +
                  std::to_string(recorded.line) + "): " + difference;
}

bool ReportReplay(const ReplayCheck& check) {
  if (!check.active) return true;
  if (check.parted) {
    SayNote(check.parting);
    return false;
  }
  std::string note = "the replay matches the recording on all " + std::to_string(check.compared) +
                     (check.compared == 1 ? " frame" : " frames") + " it holds for the run";
  // Lost entries are mentioned but do not make the replay fail.
  if (check.lost)
    note += "; the recording lost " + std::to_string(check.lost) + " entries, not compared";
  SayNote(note);
  return true;
}

}  // namespace preview
