/*
 * Turns recorded entries into the text lines of a recording, each ended by a line feed.
 * FormatRecordLine picks the form by the entry's kind: a frame, a frame size, or else a routine
 * call, whose name and argument kinds come from the Exports table. Header, lost and stop notes are
 * formatted separately and, like all lines but the calls, begin with '#'. Nothing here keeps state
 * or writes to a file: the caller supplies the buffer, and a call that cannot be formatted gives
 * -1.
 */
#include "recording/record_lines.h"

#include <cmath>

#include "support/format.h"

namespace {

// Nine significant digits bring every float back exactly; the C runtimes
// spell the values that are not numbers each their own way, the script
// reader one way.
void FormatFloat(char* out, uint32_t bits) {
  float value;
  // The bits are copied, not converted: 0x40000000 becomes 2.0 and prints as "2".
  __builtin_memcpy(&value, &bits, sizeof value);
  if (std::isnan(value))
    FormatText256(out, "nan");
  else if (std::isinf(value))
    FormatText256(out, value < 0 ? "-inf" : "inf");
  else
    FormatText256(out, "%.9g", static_cast<double>(value));
}

// A caller's name as a quoted text, with its quotes and backslashes escaped.
void QuoteText(char* out, const char* text) {
  int at = 0;
  out[at++] = '"';
  // The count bounds the loop because a full text may have no terminator. With every character
  // escaped, out needs 2 * RecordedTextBytes + 3 bytes: the characters, two quotes and the end.
  for (int i = 0; i < RecordedTextBytes && text[i]; ++i) {
    if (text[i] == '"' || text[i] == '\\') out[at++] = '\\';
    // Line ends would end the line: they go as spaces.
    out[at++] = (text[i] == '\n' || text[i] == '\r') ? ' ' : text[i];
  }
  out[at++] = '"';
  out[at] = '\0';
}

// Appends " piece" to out (size bytes); false when it does not fit.
bool AppendArgument(char* out, size_t size, size_t& used, const char* piece) {
  const size_t length = __builtin_strlen(piece);
  // One byte is for the space, and >= keeps another for the terminator: an empty 160-byte buffer
  // takes a piece of 158 characters, not 159.
  if (used + 1 + length >= size) return false;
  out[used++] = ' ';
  // The terminator is copied but not counted in used, so the next piece's space overwrites it.
  __builtin_memcpy(out + used, piece, length + 1);
  used += length;
  return true;
}

int FormatCall(const RecordEntry& e, char* line) {
  char args[160] = {};
  size_t used = 0;
  const ExportRow& row = Exports[e.routine];
  for (int i = 0; i < e.argCount && i < ExportArgumentsMaximum; ++i) {
    char piece[256] = {};
    const ExportKind kind = row.arguments[i].kind;
    const bool pointer = kind == ArgText || kind == ArgCount;
    // The flag is tested first, so a null pointer prints as a bare null, distinct from the quoted
    // text "null".
    if (pointer && (e.flags & RecordFirstArgNull))
      FormatText256(piece, "null");
    else if (kind == ArgCount)
      FormatText256(piece, "count");
    else if (kind == ArgText)
      QuoteText(piece, e.text);
    else if (kind == ArgFloat)
      FormatFloat(piece, e.values[i]);
    else
      FormatText256(piece, "%d", static_cast<int32_t>(e.values[i]));
    // Arguments that do not fit fail the whole call rather than leave a shortened one; line is
    // still untouched here.
    if (!AppendArgument(args, sizeof args, used, piece)) return -1;
  }
  return FormatText256(line, "%u %s%s  # result %d thread %u\n", e.frame, row.name, args,
                       static_cast<int32_t>(e.result), e.thread);
}

int FormatFrame(const RecordEntry& e, char* line) {
  if (!(e.flags & RecordFrameKnown)) return FormatText256(line, "#= %u none\n", e.frame);
  char scale[256], angle[256], angleCr[256];
  FormatFloat(scale, e.values[FrameScale]);
  FormatFloat(angle, e.values[FrameAngle]);
  FormatFloat(angleCr, e.values[FrameAngleCR]);
  // Values are held as unsigned bits; the cast brings back the sign, so 0xFFFFFFFF prints as -1.
  const auto v = [&e](int i) { return static_cast<int32_t>(e.values[i]); };
  return FormatText256(line, "#= %u %s %s %s %d %d %d %d %d %d %d %d\n", e.frame, scale, angle,
                       angleCr, v(FrameOffsetX), v(FrameOffsetY), v(FrameDrawX), v(FrameDrawY),
                       v(FrameDrawPivotX), v(FrameDrawPivotY), v(FrameDrawAngle),
                       v(FrameDrawScale));
}

}  // namespace

const char* RecordedRoutineName(uint8_t routine) {
  return routine < RecordedRoutineCount ? Exports[routine].name : "";
}

int FormatRecordLine(const RecordEntry& entry, char* line) {
  if (entry.kind == RecordKindFrame) return FormatFrame(entry, line);
  if (entry.kind == RecordKindSize)
    return FormatText256(line, "# frame size %dx%d\n", static_cast<int32_t>(entry.values[0]),
                         static_cast<int32_t>(entry.values[1]));
  // Any kind other than frame or size lands here, and FormatCall indexes Exports unchecked, so the
  // routine must be in range first.
  if (entry.routine >= RecordedRoutineCount) return -1;
  return FormatCall(entry, line);
}

int FormatRecordHeader(const OsTime& t, char* line) {
  return FormatText1024(
      line,
      "# Quorvel Handler recording, started %04u-%02u-%02u %02u:%02u:%02u\n"
      "# A call: FRAME ROUTINE ARGUMENTS  # result R thread T, where FRAME counts the frames\n"
      "# presented before the call since the load. After each presented frame:\n"
      "# #= FRAME scale angle angle-cr offset-x offset-y x y pivot-x pivot-y angle scale\n"
      "# (the record's current values and the drawing call's arguments; none before the\n"
      "# record is ready). Once, where the module first finds the engine's frame:\n"
      "# # frame size WIDTHxHEIGHT\n",
      t.year, t.month, t.day, t.hour, t.minute, t.second);
}

int FormatRecordLost(char* line, uint32_t lost) {
  return FormatText1024(line, "# lost %u entries here: the buffer was full\n", lost);
}

// A failed write may have left half a line: the note starts a line of its own.
int FormatRecordStop(char* line, uint32_t error, uint32_t lost, uint64_t cap) {
  // Error 0 means the size cap ended the recording; any other value is printed as the failed
  // write's code.
  if (!error)
    return FormatText1024(line,
                          "\n# stopped: the file reached its cap of %u bytes; %u entries lost\n",
                          static_cast<uint32_t>(cap), lost);
  return FormatText1024(line, "\n# stopped: a write failed (error %u); %u entries lost\n", error,
                        lost);
}
