/*
 * Turns the command line into an Options value, then tells which of the options given have no
 * effect, and builds the help text. ParseOptions walks argv once from left to right, writes values
 * straight into their fields and stops at the first word it cannot use. It also records option
 * names in options.given, because a field holding its default does not tell whether the user asked
 * for it. IdleOptionNotes reads that list beside the finished values, so it has to run after a
 * successful ParseOptions. Ranges are checked while parsing; combinations of options are judged
 * afterwards and yield notes, not errors.
 */
#include "preview/input/options.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "preview/common/limits.h"
#include "preview/input/exports.h"

namespace preview {

namespace {

// Accepts a decimal number only if it fills the text to its end: "12x" leaves end at the x and
// fails, and "" leaves end at text. errno is cleared first because strtol sets it on overflow but
// does not reset it on success. value is written on success alone, so a refused number leaves the
// default in place.
bool ParseWhole(const char* text, int minimum, int maximum, int& value) {
  errno = 0;
  char* end = nullptr;
  const long parsed = std::strtol(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0' || parsed < minimum || parsed > maximum)
    return false;
  // Both limits are ints, so a number that passed the range check fits.
  value = static_cast<int>(parsed);
  return true;
}

// Splits at the first x: "640x480" gives "640" and "480", while "640x480x2" leaves "480x2" for the
// height and fails there. The width may already be stored when the height is refused, so the
// caller must drop the options on false.
bool ParseSize(const char* text, int& width, int& height) {
  const char* x = std::strchr(text, 'x');
  if (!x) return false;
  const std::string w(text, x);
  return ParseWhole(w.c_str(), SmallestFrameSide, LargestFrameSide, width) &&
         ParseWhole(x + 1, SmallestFrameSide, LargestFrameSide, height);
}

// Both spellings of the option, with a space and with an equals sign, end here. A later --module
// replaces an earlier one whole: native and plain dll clear dllPath, so a path from an earlier
// dll=PATH does not linger.
bool ParseModule(const char* text, Options& options) {
  const std::string_view module = text;
  if (module == "native" || module == "dll") {
    options.dllModule = module == "dll";
    options.dllPath.clear();
    return true;
  }
  // rfind from position 0 tests the prefix without searching further. Size 4 is "dll=" with
  // nothing after it, refused because an empty dllPath already means the default DLL.
  if (module.rfind("dll=", 0) != 0 || module.size() == 4) return false;
  options.dllModule = true;
  options.dllPath = std::string(module.substr(4));
  return true;
}

}  // namespace

// The option's text, the prefix before its path, the field that receives it and whether the run
// writes there. The count 7 is also in the header's declaration, so a new row means changing both.
const PathArgument PathArguments[7] = {
    {"--script", "", &Options::scriptPath, false},  {"--footage", "", &Options::footagePath, false},
    {"--module", "dll=", &Options::dllPath, false}, {"--out", "", &Options::outDir, true},
    {"--trace", "", &Options::tracePath, true},     {"--video", "", &Options::videoPath, true},
    {"--webp", "", &Options::webpPath, true},
};

// On false, options may hold values from the words before the bad one, so the caller should not
// use them. A repeated option overwrites its earlier value, except the script, which may be named
// once. --help does not end the loop: a bad word after it still fails.
bool ParseOptions(int argc, char** argv, Options& options, std::string& error) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    // Options that take a value read it from the next word.
    auto value = [&](const char*& out) {
      // Advances the loop's own i, so the value is not read again as an option. The next word is
      // taken whatever it looks like: "--out --live" names a folder "--live". The lambda fills in
      // error itself, which is why callers just return false.
      if (i + 1 >= argc) {
        error = std::string(arg) + " needs a value";
        return false;
      }
      out = argv[++i];
      return true;
    };
    const char* text = nullptr;
    // Recorded before the name is recognised, and cut at the equals sign, so "--module=dll" is
    // kept as "--module". Without an equals sign find gives npos and substr keeps the whole word.
    // Values skipped by value() and script words do not get in.
    if (arg.rfind("--", 0) == 0) options.given.emplace_back(arg.substr(0, arg.find('=')));
    if (arg == "-h" || arg == "--help") {
      options.help = true;
    } else if (arg == "--script") {
      if (!value(text)) return false;
      // Given as well as a script word, or twice: which one was meant is
      // not for the program to guess.
      if (!options.scriptPath.empty()) {
        error = "one effect script only; \"" + std::string(text) + "\" is a second one";
        return false;
      }
      options.scriptPath = text;
    } else if (arg == "--footage" || arg == "--picture") {  // --picture: its older name
      if (!value(text)) return false;
      options.footagePath = text;
    } else if (arg == "--out") {
      if (!value(text)) return false;
      options.outDir = text;
    } else if (arg == "--trace") {
      if (!value(text)) return false;
      options.tracePath = text;
    } else if (arg == "--size") {
      if (!value(text)) return false;
      if (!ParseSize(text, options.width, options.height)) {
        error = "--size wants WIDTHxHEIGHT, each 16 to 4096, e.g. 640x480; got \"" +
                std::string(text) + "\"";
        return false;
      }
    } else if (arg == "--depth") {
      if (!value(text)) return false;
      // The range alone would let 24 through, so the two depths are compared as well.
      if (!ParseWhole(text, 16, 32, options.depth) ||
          (options.depth != 16 && options.depth != 32)) {
        error = "--depth wants 16 or 32; got \"" + std::string(text) + "\"";
        return false;
      }
    } else if (arg == "--frames") {
      if (!value(text)) return false;
      // The minimum of 1 keeps 0 for "not given", which asks for a run until the effect has
      // settled.
      if (!ParseWhole(text, 1, MostFrames, options.frames)) {
        error = "--frames wants a count from 1 to " + std::to_string(MostFrames) + "; got \"" +
                std::string(text) + "\"";
        return false;
      }
    } else if (arg == "--warm-up") {
      if (!value(text)) return false;
      if (!ParseWhole(text, 0, MostWarmUpFrames, options.warmUp)) {
        error = "--warm-up wants a count from 0 to " + std::to_string(MostWarmUpFrames) +
                "; got \"" + std::string(text) + "\"";
        return false;
      }
    } else if (arg == "--replay-from") {
      if (!value(text)) return false;
      // Starting at 0 keeps the default of -1 out of the user's reach, so -1 still means that no
      // frame was chosen.
      if (!ParseWhole(text, 0, INT32_MAX, options.replayFrom)) {
        error = "--replay-from wants a recorded frame number from 0 to " +
                std::to_string(INT32_MAX) + "; got \"" + std::string(text) + "\"";
        return false;
      }
    } else if (arg == "--sheet-every") {
      if (!value(text)) return false;
      // As with --frames, 0 cannot be typed and stays the mark for a spacing chosen from the run's
      // length.
      if (!ParseWhole(text, 1, MostFrames, options.sheetEvery)) {
        error = "--sheet-every wants a count from 1 to " + std::to_string(MostFrames) + "; got \"" +
                std::string(text) + "\"";
        return false;
      }
    } else if (arg == "--gif-delay") {
      if (!value(text)) return false;
      // A delay of 1 is accepted here; IdleOptionNotes later warns how browsers play it.
      if (!ParseWhole(text, 1, 1000, options.gifDelay)) {
        error = "--gif-delay wants hundredths of a second, 1 to 1000; got \"" + std::string(text) +
                "\"";
        return false;
      }
    } else if (arg == "--module") {
      if (!value(text)) return false;
      if (!ParseModule(text, options)) {
        error = "--module wants native, dll or dll=PATH; got \"" + std::string(text) + "\"";
        return false;
      }
    } else if (arg.rfind("--module=", 0) == 0) {
      // The value sits in the same word, so value() is not called and no further word is consumed.
      // 9 is the length of "--module=": "--module=dll=PATH" passes on "dll=PATH". The other
      // options are compared as whole words, so "--size=640x480" ends as an unknown option.
      if (!ParseModule(argv[i] + 9, options)) {
        error =
            "--module wants native, dll or dll=PATH; got \"" + std::string(arg.substr(9)) + "\"";
        return false;
      }
    } else if (arg == "--live") {
      options.live = true;
    } else if (arg == "--footage-rate") {
      if (!value(text)) return false;
      const std::string_view rate = text;
      if (rate != "each" && rate != "time") {
        error = "--footage-rate wants each or time; got \"" + std::string(text) + "\"";
        return false;
      }
      options.footageTimed = rate == "time";
    } else if (arg == "--video") {
      if (!value(text)) return false;
      options.videoPath = text;
    } else if (arg == "--video-quality") {
      if (!value(text)) return false;
      if (!ParseWhole(text, 0, 51, options.videoQuality)) {
        error =
            "--video-quality wants 0 (best) to 51 (smallest); got \"" + std::string(text) + "\"";
        return false;
      }
    } else if (arg == "--webp") {
      if (!value(text)) return false;
      options.webpPath = text;
    } else if (arg == "--webp-quality") {
      if (!value(text)) return false;
      // Any accepted value is 0 or more, so naming the option switches from lossless, marked by
      // -1, to lossy.
      if (!ParseWhole(text, 0, 100, options.webpQuality)) {
        error =
            "--webp-quality wants 0 (smallest) to 100 (best); got \"" + std::string(text) + "\"";
        return false;
      }
    } else if (arg == "--png-frames") {
      options.pngFrames = true;
    } else if (arg == "--no-gif") {
      options.gif = false;
    } else if (arg == "--no-sheet") {
      options.sheet = false;
    } else if (arg == "--no-curves") {
      options.curves = false;
    } else if (arg == "--single-thread") {
      options.encoderThread = false;
    } else if (arg == "--no-progress") {
      options.progress = false;
    } else if (!arg.empty() && arg[0] == '-') {
      // Reached by a lone "-" too. A script whose name starts with a dash must therefore be given
      // through --script, which takes the next word as it is.
      error = "unknown option " + std::string(arg);
      return false;
    } else if (options.scriptPath.empty()) {
      options.scriptPath = std::string(arg);
    } else {
      // scriptPath is shared with --script, so "--script a b" is refused here, while "a --script
      // b" is refused in the --script branch.
      error = "one effect script only; \"" + std::string(arg) + "\" is a second one";
      return false;
    }
  }
  return true;
}

namespace {

// Exact match against the recorded names. It tells "--gif-delay 2" from no --gif-delay at all,
// though gifDelay is 2 in both.
bool Given(const Options& options, std::string_view option) {
  for (const std::string& given : options.given)
    if (given == option) return true;
  return false;
}

// "A", "A and B", "A, B and C".
std::string Listed(const std::vector<std::string>& names) {
  // The separator is put before a name, chosen by its position: nothing before the first, " and "
  // before the last, ", " before those between. One name comes back unchanged, and no names give
  // an empty text.
  std::string text;
  for (size_t i = 0; i < names.size(); ++i)
    text += (i == 0 ? "" : i + 1 == names.size() ? " and " : ", ") + names[i];
  return text;
}

// Options of the files the offline run writes, which the window does not.
const char* const WrittenFileOptions[] = {
    "--out",           "--trace",    "--video",       "--video-quality", "--png-frames",
    "--no-gif",        "--no-sheet", "--no-curves",   "--gif-delay",     "--sheet-every",
    "--single-thread", "--webp",     "--webp-quality"};

}  // namespace

// Works from the finished options, so the order of the words on the command line does not matter.
// The footage note comes before the live branch because footage can play in both kinds of run.
std::vector<std::string> IdleOptionNotes(const Options& options) {
  std::vector<std::string> notes;
  if (Given(options, "--footage-rate") && options.footagePath.empty())
    notes.push_back("--footage-rate does nothing without --picture");
  if (options.live) {
    std::vector<std::string> idle;
    // Walking the table instead of options.given lists an option once even when it was typed
    // twice, and in the table's order. A new option for a written file needs a row here to be
    // reported in a live run.
    for (const char* option : WrittenFileOptions)
      if (Given(options, option)) idle.push_back(option);
    if (!idle.empty())
      notes.push_back(Listed(idle) + (idle.size() == 1 ? " does" : " do") +
                      " nothing in the live window, which writes no files (S saves the frame "
                      "on screen as PNG)");
    // Returns early: the notes below concern written files, and the live note has already named
    // those options.
    return notes;
  }
  if (Given(options, "--video-quality") && options.videoPath.empty())
    notes.push_back("--video-quality does nothing without --video");
  if (Given(options, "--webp-quality") && options.webpPath.empty())
    notes.push_back("--webp-quality does nothing without --webp");
  // gifDelay also times the animated WebP, so the option is idle only when neither file is
  // written. With --no-gif and --webp both branches are passed over and no note is made. Below 2
  // means exactly 1 after parsing, since the default is 2 and the smallest value accepted is 1.
  if (Given(options, "--gif-delay") && !options.gif && options.webpPath.empty())
    notes.push_back("--gif-delay does nothing with --no-gif");
  else if (options.gif && options.gifDelay < 2)
    notes.push_back("--gif-delay " + std::to_string(options.gifDelay) +
                    ": browsers play a GIF frame time under 2 hundredths of a second as 10; 2 is "
                    "the shortest they play as written");
  if (Given(options, "--sheet-every") && !options.sheet)
    notes.push_back("--sheet-every does nothing with --no-sheet");
  // Files that take frame images. Curves and the trace are not counted: with --no-gif, --no-sheet
  // and no other picture output, --single-thread is reported even though curves.png is still
  // written.
  const bool framesWritten = options.gif || options.sheet || options.pngFrames ||
                             !options.videoPath.empty() || !options.webpPath.empty();
  if (Given(options, "--single-thread") && !framesWritten)
    notes.push_back("--single-thread does nothing: no file this run writes takes its frames");
  return notes;
}

namespace {

// The ranges and defaults in this text are typed in, not taken from the constants the parser
// checks, so a changed limit or default has to be changed here as well. The blank line at its end
// separates it from the routines paragraph that HelpText appends.
const char* HelpBody() {
  return R"(quorvel-preview: see what a sequence of Quorvel Handler calls does on screen,
without starting a match.

The program plays the engine: it loads the module through its real load path,
draws a picture every frame with the real Allegro 4.4 library, makes the calls
of an effect script at the frames the script names, and writes what a player
would see.

Usage:
  quorvel-preview [options] [SCRIPT]
  quorvel-preview --live [options] [SCRIPT]   (a window; see Live window below)

With no SCRIPT it runs the built-in effect script (zoom in and out, rotation
about the centre and about a corner, a shift, a timer running out, a reset) on
the built-in scene (a grid with a marked centre).

Input:
  SCRIPT, --script FILE  effect script: one call per line, UTF-8 (a byte-order
                         mark at the start is allowed),
                           FRAME  ROUTINE  ARGUMENTS...   # comment
                         e.g. "30 SetScreenScale 0 120 2.0" asks for zoom 2 for
                         121 frames, made just before frame 30 is shown.
                         Frames count from 0 and must not go backwards.
  --footage FILE         draw this picture (BMP, PCX, TGA or PNG; at most 16384
                         pixels on a side), stretched to the frame size,
                         instead of the built-in scene; an animated GIF or a
                         folder of numbered frames (PNG, PCX, BMP, TGA) plays
                         one picture a frame, in order, looping; so does
                         a video FFmpeg reads (MP4, MKV, WebM, AVI...):
                         footage is decoded as the run goes, a few frames
                         ahead, never whole
  --picture FILE         the older name of --footage, the same option
  --footage-rate each|time
                         each: every decoded frame of the footage is one
                         engine frame, whatever the video's frame rate (the
                         default); time: a video by its timestamps, a GIF
                         by its frames' delays, resampled to the engine's
                         60 frames a second
  --size WxH             engine frame size (default 640x480, or the size a
                         recording keeps)
  --depth 16|32          engine colour depth (default 32)
  --frames N             frames to run, 1 to 100000 (default: until the effect
                         has settled after the last call, plus 30 frames; at
                         most the last call's frame + 1800);
                         calls at frame N or later are then left out
  --warm-up N            frames presented before frame 0 and kept nowhere, as
                         between loading and a match (default 120; 0 to 3600;
                         0: frame 0 is the first frame after loading)
  --replay-from N        for a recording (QuorvelHandler.records): the recorded
                         frame played as frame 0, at most its last recorded
                         frame (default: the frame of its first call that
                         asks for an effect); calls before it are left out
  --module native        run the module's native build, linked into this
                         program (the default)
  --module dll[=PATH]    run the shipped QuorvelHandler.dll itself under an
                         emulated i686 CPU; same outputs and trace. Without
                         PATH: QuorvelHandler.dll beside this program, else
                         ../../win32/QuorvelHandler.dll from this program's
                         folder (in a checkout: build/win32/, which ./run
                         build makes), whatever the current folder is

Output (into --out DIR, default "out"; created when missing):
  DIR/preview.gif        the run as an animated GIF (--no-gif: not written)
  DIR/contact-sheet.png  every k-th frame tiled, labelled with its frame
                         number (--no-sheet: not written)
  DIR/curves.png         zoom, angle, AngleCR and both offsets against the
                         frame number, current and target, with a mark at
                         each scripted call (--no-curves: not written)
  --sheet-every K        tile every K-th frame (default: about 24 tiles)
  --png-frames           also write every frame as DIR/frames/frame-NNNNN.png
  --gif-delay CS         GIF frame time in 1/100 s (default 2); also the WebP's
  --video FILE           also write the run as a video at 60 frames a second:
                         FILE.mp4 H.264, FILE.webm VP9, both yuv420p
  --video-quality Q      the video's constant quality (CRF), 0 (best) to 51
                         (smallest); default 20
  --webp FILE            also write the run as an animated WebP (looping, each
                         frame shown for the GIF frame time), lossless
  --webp-quality Q       lossy WebP frames at quality Q, 0 (smallest) to 100
                         (best), for footage; default: lossless
  --trace FILE           CSV, one line per frame with the pivot_scaled_sprite
                         arguments and the record's current scale, angle and
                         AngleCR, and one line per scripted call with its result
  --no-progress          no progress bar on stderr
  --single-thread        encode the frames on the render thread, not on worker
                         threads (slower; the files are the same)

The module's message boxes and its tray notice are printed to stderr.

Exit codes:
  0  the run was written (--live: the window was closed)
  1  the module ended the process (as it would end the game), e.g. after a
     failed CheckModuleVersion in mode 1
  2  bad command line, effect script, picture, DLL or output path, or a size
     beyond its limit (docs/limits-and-safety.md)
  3  the run could not be made or written (load path, files; --live: no
     window or display)
  4  a replayed recording parted from what the game recorded (the outputs
     are written; the note on stderr names the first frame that differs)
  128+n  ended by signal n (SIGINT, SIGTERM, SIGHUP), after saying so
On every exit but 0 and 4, and when interrupted, the output folders are left
as they were: outputs are written under temporary names and put in place
only when all of them are complete.

)";
}

// The closing paragraph: every routine a script may name, from the exports'
// table, filled into lines of at most 79 columns.
std::string RoutinesParagraph() {
  std::vector<std::string> words = {"Script", "routines:"};
  // Taken from the table at run time, so a routine added there appears in the help without an edit
  // here.
  for (const ExportRoutine& routine : ExportRoutines())
    words.push_back(routine.name + std::string(","));
  // Turns the last routine's comma into the full stop of the sentence. It must come before the
  // closing words are added, or it would cut the last letter of one of those.
  words.back().back() = '.';
  for (const char* word : {"See", "docs/effect-scripts.md."}) words.push_back(word);
  std::string text, line;
  for (const std::string& word : words) {
    // The 1 is the space before the word: a line of 70 takes a word of 8, which makes 79, but a
    // word of 9 starts a new line. The test for an empty line lets a word longer than 79 stand
    // alone instead of leaving a blank line before it.
    if (!line.empty() && line.size() + 1 + word.size() > 79) {
      text += line + "\n";
      line.clear();
    }
    line += (line.empty() ? "" : " ") + word;
  }
  // The loop writes a line out only when the next word does not fit, so the last one is still
  // waiting here.
  return text + line + "\n";
}

}  // namespace

// Built on the first call and kept until the program ends, so the pointer stays valid and the
// caller must not free it.
const char* HelpText() {
  static const std::string text = std::string(HelpBody()) + RoutinesParagraph();
  return text.c_str();
}

}  // namespace preview
