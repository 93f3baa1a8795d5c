// Seeded random call sequences through the native build and through the
// shipped DLL under the runner: every frame's drawing calls and the
// adjustment record, bit for bit, and every setter's result must agree.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "adjust/setters.h"
#include "native/fake_engine.h"
#include "render/frame_hook.h"
#include "runner/tests/support/dll_engine.h"
#include "runner/tests/support/native_engine.h"

namespace {

// Sequences run in shards, so that ctest spreads them over its jobs.
constexpr int Shards = 10;
// Seeds are derived from this number, so changing it moves seeds between shards. Ten shards of 20
// make 200 sequences, or 40,000 frames.
constexpr int SequencesPerShard = 20;
constexpr int FramesPerSequence = 200;

// splitmix64: the same numbers on every platform and library.
struct Random {
  uint64_t state;
  uint64_t Next() {
    uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // Both ends are included: -5 to 120 spans 126 values. low must not exceed high, and the span
  // must fit an int, since it is computed before the widening.
  int32_t Between(int32_t low, int32_t high) {
    return low + static_cast<int32_t>(Next() % static_cast<uint64_t>(high - low + 1));
  }
  bool OneIn(int n) { return Next() % static_cast<uint64_t>(n) == 0; }
  // Picks one of 1,000,001 evenly spaced steps, so both ends can occur; from -3 to 9, step 500,000
  // gives 3.
  float Real(float low, float high) {
    return low + (high - low) * static_cast<float>(Next() % 1000001) / 1000000.0f;
  }
};

// Values on which two builds can part while ordinary numbers agree: NaN, the infinities, negative
// zero, the smallest denormal, the largest float, and magnitudes on both sides of the usual
// ranges.
float Special(Random& r) {
  const float specials[] = {std::numeric_limits<float>::quiet_NaN(),
                            std::numeric_limits<float>::infinity(),
                            -std::numeric_limits<float>::infinity(),
                            -0.0f,
                            0.0f,
                            1.0f,
                            8.0f,
                            9.5f,
                            -9.5f,
                            360.0f,
                            400.0f,
                            -720.0f,
                            1e9f,
                            -1e-9f,
                            std::numeric_limits<float>::denorm_min(),
                            std::numeric_limits<float>::max()};
  return specials[r.Next() % std::size(specials)];
}

// 0 and 1 are listed twice, so they make up four draws in seven; 2, -1 and 7 come up once in seven
// each.
int32_t Mode(Random& r) {
  const int32_t modes[] = {0, 1, 0, 1, 2, -1, 7};
  return modes[r.Next() % std::size(modes)];
}

int32_t Timer(Random& r) { return r.Between(-5, 120); }

int32_t Offset(Random& r) {
  // One draw in six is an extreme, split evenly between the smallest and largest int, to exercise
  // overflow in the offset arithmetic.
  if (r.OneIn(6))
    return r.OneIn(2) ? std::numeric_limits<int32_t>::min() : std::numeric_limits<int32_t>::max();
  return r.Between(-700, 700);
}

// One setter call with its arguments as 32-bit words.
struct Call {
  // An index into Names that also picks the case in MakeCall and CallNative; the three must keep
  // the same order, or the two builds would be asked for different setters.
  int routine;
  std::vector<uint32_t> words;
};

const char* const Names[] = {"SetScreenScale",           "SetScreenAngle",
                             "SetScreenAngleCR",         "SetScreenPosition",
                             "SetScreenScaleFocusSpeed", "SetScreenAngleFocusSpeed",
                             "SetScreenResetTimer",      "SetScreenOptionFlags"};

// Keeps the exact bits, so a NaN or a negative zero reaches both builds unchanged.
uint32_t Bits(float value) { return std::bit_cast<uint32_t>(value); }

Call MakeCall(Random& r) {
  Call call{static_cast<int>(r.Next() % 8), {}};
  auto real = [&](float low, float high) {
    return Bits(r.OneIn(4) ? Special(r) : r.Real(low, high));
  };
  switch (call.routine) {
    case 0:
      // A braced list is evaluated left to right, so the draws happen in a fixed order and a seed
      // gives the same call with any compiler. Moving them into function arguments would lose
      // that.
      call.words = {static_cast<uint32_t>(Mode(r)), static_cast<uint32_t>(Timer(r)), real(-3, 9)};
      break;
    case 1:
      call.words = {static_cast<uint32_t>(Mode(r)), static_cast<uint32_t>(Timer(r)),
                    real(-720, 720)};
      break;
    case 2:
      call.words = {static_cast<uint32_t>(Mode(r)), static_cast<uint32_t>(Timer(r)),
                    real(-0.5f, 1.5f)};
      break;
    case 3:
      call.words = {static_cast<uint32_t>(Mode(r)), static_cast<uint32_t>(Timer(r)),
                    static_cast<uint32_t>(Offset(r)), static_cast<uint32_t>(Offset(r))};
      break;
    case 4:
    case 5:
      call.words = {static_cast<uint32_t>(Mode(r)), real(-0.5f, 2.5f)};
      break;
    case 6:
      call.words = {static_cast<uint32_t>(Timer(r))};
      break;
    default:
      // The masks leave bits 0 to 3, 16 to 18 and 31 free to vary in the first word, and bits 2,
      // 3, 16, 17 and 31 in the second.
      call.words = {static_cast<uint32_t>(r.Next()) & 0x8007000Fu,
                    static_cast<uint32_t>(r.Next()) & 0x8003000Cu};
      break;
  }
  return call;
}

// Reads each word back as the type the setter takes. The emulated side gets the same words
// untouched, so both start from identical bits.
int32_t CallNative(const Call& c) {
  const auto i = [&](int n) { return static_cast<int32_t>(c.words[n]); };
  const auto f = [&](int n) { return std::bit_cast<float>(c.words[n]); };
  switch (c.routine) {
    case 0:
      return SetScreenScale(i(0), i(1), f(2));
    case 1:
      return SetScreenAngle(i(0), i(1), f(2));
    case 2:
      return SetScreenAngleCR(i(0), i(1), f(2));
    case 3:
      return SetScreenPosition(i(0), i(1), i(2), i(3));
    case 4:
      return SetScreenScaleFocusSpeed(i(0), f(1));
    case 5:
      return SetScreenAngleFocusSpeed(i(0), f(1));
    case 6:
      return SetScreenResetTimer(i(0));
    default:
      return SetScreenOptionFlags(i(0), i(1));
  }
}

std::string Describe(const Call& c) {
  std::string text = Names[c.routine];
  for (uint32_t word : c.words) text += " " + std::to_string(static_cast<int32_t>(word));
  return text;
}

std::string Describe(const std::vector<runner::DrawCall>& calls) {
  std::string text;
  for (const runner::DrawCall& call : calls) {
    text += "[" + std::to_string(static_cast<int>(call.kind)) + " " + std::to_string(call.dest) +
            " " + std::to_string(call.sprite);
    for (int32_t arg : call.args) text += " " + std::to_string(arg);
    text += "]";
  }
  return text;
}

// The 27 words before the lock, laid out alike in both builds.
constexpr size_t RecordBytes = offsetof(ScreenAdjustment, offsetY) + 4;
// Stops the build if offsetY moves from byte 104, since the same byte range is read from both
// records.
static_assert(RecordBytes == 108);

// Words are compared as hexadecimal text, so a NaN equals itself and 0.0 differs from -0.0, unlike
// a comparison of floats. Each piece needs eight digits, a space and the terminator, ten bytes of
// the sixteen.
std::string Describe(const uint8_t* record) {
  std::string text;
  for (size_t at = 0; at < RecordBytes; at += 4) {
    uint32_t word;
    std::memcpy(&word, record + at, 4);
    char piece[16];
    std::snprintf(piece, sizeof piece, "%08X ", word);
    text += piece;
  }
  return text;
}

// Runs one seeded sequence through both builds; the first difference fails
// the test with the seed, the frame and both values.
void RunSequence(uint64_t seed) {
  // The whole plan is drawn before either build runs, so nothing they do can shift the random
  // sequence and a seed can be replayed.
  Random plan{seed};
  std::vector<std::vector<Call>> calls(FramesPerSequence);
  // About two frames in three get no setter call, so the builds are also compared while running on
  // what earlier calls left.
  for (auto& frame : calls)
    if (plan.OneIn(3))
      for (int n = plan.Between(1, 3); n > 0; --n) frame.push_back(MakeCall(plan));

  // The native build shares the test's own process, so what the previous seed left must be cleared
  // before it loads again.
  nativeengine::Reset();
  ASSERT_EQ(nativeengine::Load(), 1);
  dllengine::Engine dll = dllengine::Prepare();
  ASSERT_TRUE(dll.process);
  const runner::CallOutcome attached = dll.process->Attach();
  ASSERT_TRUE(attached.Returned()) << attached.report;
  const uint32_t record = dll.process->AdjustmentRecord();
  ASSERT_NE(record, 0u);

  // Kept across frames, because a buffer created in one frame can be drawn to in later ones.
  uint32_t dllBuffer = 0;
  for (int frame = 0; frame < FramesPerSequence; ++frame) {
    for (const Call& call : calls[static_cast<size_t>(frame)]) {
      const int32_t native = CallNative(call);
      const runner::CallOutcome emulated = dll.process->CallExport(Names[call.routine], call.words);
      ASSERT_TRUE(emulated.Returned())
          << "seed " << seed << " frame " << frame << ": " << emulated.report;
      ASSERT_EQ(static_cast<int32_t>(emulated.value), native)
          << "seed " << seed << " frame " << frame << ": " << Describe(call);
    }
    // Cleared after the setters and just before both frames are presented, so the lists hold this
    // frame's drawing alone.
    nativeengine::DrawCalls().clear();
    dll.process->Engine().DrawCalls().clear();
    testhost::PresentFrame();
    const runner::CallOutcome presented = dll.process->PresentFrame();
    ASSERT_TRUE(presented.Returned())
        << "seed " << seed << " frame " << frame << ": " << presented.report;
    std::vector<runner::DrawCall> emulatedCalls = dll.process->Engine().DrawCalls();
    // Handles differ between the builds, so each is replaced by its role before comparing. The
    // list is walked in order: a creation must be seen first, because the calls after it refer to
    // the new buffer. A failed creation keeps its 0, and a zero sprite is left alone.
    for (runner::DrawCall& call : emulatedCalls) {
      if (call.kind == runner::DrawCall::Kind::CreateBitmapEx) {
        dllBuffer = call.dest;
        call.dest = call.dest ? nativeengine::RoleBuffer : 0;
      } else {
        call.dest = dllengine::Role(dll, dllBuffer, call.dest);
        if (call.sprite) call.sprite = dllengine::Role(dll, dllBuffer, call.sprite);
      }
    }
    ASSERT_EQ(Describe(emulatedCalls), Describe(nativeengine::DrawCalls()))
        << "seed " << seed << " frame " << frame << ": drawing calls (DLL, then native)";
    uint8_t emulatedRecord[RecordBytes];
    dll.process->Machine().Read(record, emulatedRecord, RecordBytes);
    ASSERT_EQ(Describe(emulatedRecord),
              Describe(reinterpret_cast<const uint8_t*>(nativeengine::Record())))
        << "seed " << seed << " frame " << frame << ": record words (DLL, then native)";
  }
}

class Differential : public testing::TestWithParam<int> {};

TEST_P(Differential, NativeAndDllAgreeOnEverySeededSequence) {
  // Shard 0 runs seeds 1 to 20, shard 1 runs 21 to 40 and shard 9 ends at 200, so no seed is run
  // twice.
  const uint64_t first = static_cast<uint64_t>(GetParam()) * SequencesPerShard + 1;
  for (uint64_t seed = first; seed < first + SequencesPerShard; ++seed) {
    RunSequence(seed);
    // A failed ASSERT inside RunSequence leaves only that function; without this test the shard
    // would carry on with the next seed.
    if (HasFatalFailure()) return;
  }
}

INSTANTIATE_TEST_SUITE_P(Shards, Differential, testing::Range(0, Shards));

}  // namespace
