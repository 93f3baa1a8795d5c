#include "preview/tests/invariants/random_run.h"

#include <sys/stat.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>

#include "preview/common/limits.h"
#include "preview/input/options.h"

namespace invariants {

namespace fs = std::filesystem;

namespace {

using Random = std::mt19937_64;

// Frames times frame pixels of a run the program takes: 400 frames of
// 640x480, a quarter of it with PNG frames. Such a run takes seconds, so
// it ends well within the wall bound on a loaded machine.
constexpr int64_t RunPixelBudget = int64_t{400} * 640 * 480;

int Pick(Random& random, int low, int high) {
  return std::uniform_int_distribution<int>(low, high)(random);
}
bool Chance(Random& random, double p) { return std::bernoulli_distribution(p)(random); }

void Write(const std::string& path, const std::string& contents) {
  std::ofstream(path, std::ios::binary) << contents;
}

std::string Le(uint32_t value, int bytes) {
  std::string out;
  for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
  return out;
}

// A small 24-bit BMP of one colour.
std::string Bmp(Random& random, bool calm) {
  const int w = Pick(random, 1, 24), h = Pick(random, 1, 24);
  const int row = (w * 3 + 3) & ~3;
  std::string out = "BM" + Le(54 + row * h, 4) + Le(0, 4) + Le(54, 4) + Le(40, 4) + Le(w, 4) +
                    Le(h, 4) + Le(1, 2) + Le(24, 2) + std::string(24, '\0');
  const char colour[3] = {char(Pick(random, 0, 255)), char(Pick(random, 0, 255)),
                          char(Pick(random, 0, 255))};
  for (int y = 0; y < h; ++y) {
    std::string line;
    for (int x = 0; x < w; ++x) line.append(colour, 3);
    line.resize(size_t(row), '\0');
    out += line;
  }
  // Now and then a picture cut short.
  if (!calm && Chance(random, 0.1)) out.resize(size_t(Pick(random, 0, int(out.size()))));
  return out;
}

// Calls at rising frames, now and then a line that is wrong.
std::string Script(Random& random, bool calm) {
  static const char* const calls[] = {
      "SetScreenScale 0 %d 2.0",        "SetScreenScale 1 %d 0.5",
      "SetScreenAngle 0 %d 45",         "SetScreenAngleCR 0 %d 30",
      "SetScreenPosition 0 %d 12 -7",   "SetScreenResetTimer %d",
      "SetScreenOptionFlags 0 %d",      "SetScreenScaleFocusSpeed 0 0.5",
      "SetScreenAngleFocusSpeed 0 0.2", "CheckEngineVersion",
      "GetQRVFunctionsTable null 0",    "CheckModuleVersion 1 \"Quorvel\" 1 0"};
  std::string text;
  int frame = 0;
  const int lines = Pick(random, 0, 8);
  for (int i = 0; i < lines; ++i) {
    frame += Pick(random, 0, 12);
    char line[160];
    std::snprintf(line, sizeof line, calls[Pick(random, 0, 11)], Pick(random, 1, 30));
    text += std::to_string(frame) + " " + line + "\n";
  }
  // A wrong line: an unknown call, or a known one short of an argument.
  if (!calm && Chance(random, 0.1))
    text += std::to_string(Pick(random, 0, 200000)) +
            (Chance(random, 0.5) ? " Nonsense 1 2\n" : " SetScreenScaleFocusSpeed 0.5\n");
  if (Chance(random, 0.05)) text = "\xEF\xBB\xBF" + text;
  return text;
}

Kind RandomKind(Random& random, bool output, bool picture) {
  static const Kind kinds[] = {
      Kind::Symlink,    Kind::Fifo,        Kind::Device,      Kind::Folder,        Kind::Missing,
      Kind::Unreadable, Kind::ReusedInput, Kind::LinkToInput, Kind::LinkToProgram, Kind::Container};
  if (Chance(random, 0.6)) return Kind::Regular;
  for (;;) {
    const Kind kind = kinds[Pick(random, 0, 9)];
    if (kind == Kind::ReusedInput && !output) continue;
    if (kind == Kind::Container && !picture) continue;
    return kind;
  }
}

// One of the inputs, to be opened once more by another name. A FIFO's
// partner answers one open: a second open of it waits for a writer that
// never comes, and only a signal ends the run.
const std::string& AnotherOpenOf(Random& random, const std::vector<std::string>& inputs,
                                 RandomRun& run) {
  const std::string& input = inputs[size_t(Pick(random, 0, int(inputs.size()) - 1))];
  std::error_code ignored;
  if (fs::is_fifo(input, ignored)) run.waitsForever = true;
  return input;
}

// Where a list names path: by a name relative to the list's folder when
// it lies there (a reader refuses names that climb out or start at the
// root), else as it is.
std::string FromList(const std::string& list, const std::string& path) {
  const fs::path relative = fs::path(path).lexically_relative(fs::path(list).parent_path());
  return relative.empty() || *relative.begin() == ".." ? path : relative.string();
}

// A file of a random kind that a container names, made beside it when it
// is a link or a FIFO: a given input or output, a link to footage outside
// the run's folder or to the DLL beside the program, a FIFO nobody opens,
// a missing file, the footage outside by its own path. The playlist's
// reader takes only names with a media extension: links keep one.
std::string Named(Random& random, const std::string& list, int index, RandomRun& run,
                  const std::vector<std::string>& inputs, const std::vector<std::string>& outputs,
                  const Setting& setting) {
  const std::string beside = list + "-" + std::to_string(index) + ".ts";
  const std::string besideName = fs::path(beside).filename().string();
  switch (Pick(random, 0, 7)) {
    case 0:
      if (!inputs.empty()) return FromList(list, AnotherOpenOf(random, inputs, run));
      break;
    case 1:
      if (!outputs.empty())
        return FromList(list, outputs[size_t(Pick(random, 0, int(outputs.size()) - 1))]);
      break;
    case 2:
    case 3:
      fs::create_symlink(setting.outside, beside);
      return besideName;
    case 4:
      mkfifo(beside.c_str(), 0666);
      run.waitsForever = true;  // nobody opens its other end
      return besideName;
    case 5:
      if (setting.foundDll.empty()) break;
      fs::create_symlink(setting.foundDll, beside);
      return besideName;
    case 6:
      return besideName + ".missing.ts";
    default:
      break;
  }
  return setting.outside;
}

// A concatenation list or an HLS playlist naming one or two files.
std::string Container(Random& random, const std::string& list, RandomRun& run,
                      const std::vector<std::string>& inputs,
                      const std::vector<std::string>& outputs, const Setting& setting) {
  const bool playlist = list.size() > 5 && list.compare(list.size() - 5, 5, ".m3u8") == 0;
  std::string text = playlist ? "#EXTM3U\n#EXT-X-TARGETDURATION:1\n" : "ffconcat version 1.0\n";
  const int count = Pick(random, 1, 2);
  for (int i = 0; i < count; ++i) {
    const std::string name = Named(random, list, i, run, inputs, outputs, setting);
    text += playlist ? "#EXTINF:1.0,\n" + name + "\n" : "file '" + name + "'\n";
  }
  if (playlist) text += "#EXT-X-ENDLIST\n";
  return text;
}

}  // namespace

const char* KindName(Kind kind) {
  switch (kind) {
    case Kind::Regular:
      return "regular";
    case Kind::Symlink:
      return "symlink";
    case Kind::Fifo:
      return "fifo";
    case Kind::Device:
      return "device";
    case Kind::Folder:
      return "folder";
    case Kind::Missing:
      return "missing";
    case Kind::Unreadable:
      return "unreadable";
    case Kind::ReusedInput:
      return "reused-input";
    case Kind::LinkToInput:
      return "link-to-input";
    case Kind::LinkToProgram:
      return "link-to-program";
    case Kind::Container:
      return "container";
  }
  return "?";
}

std::string SoundBmp(Random& random) { return Bmp(random, true); }

RandomRun MakeRandomRun(Random& random, const std::string& folder, const Setting& setting) {
  RandomRun run;
  run.calm = Chance(random, 0.6);
  const std::string in = folder + "/in";
  fs::create_directories(in);
  fs::create_directories(folder + "/tmp");
  std::vector<std::string> inputs;   // paths given as inputs, for reuse as outputs
  std::vector<std::string> outputs;  // files the outputs would be, for containers to name
  std::string container;             // a container's path, written once outputs are known
  int serial = 0;
  // The DLL found beside the program, without a path.
  const bool foundModule = !setting.foundDll.empty() && Chance(random, run.calm ? 0.15 : 0.3);

  for (const preview::PathArgument& argument : preview::PathArguments) {
    const std::string option = argument.option;
    const bool isOut = option == "--out", isDll = argument.prefix[0] != '\0';
    if (isDll && foundModule) {
      run.args.insert(run.args.end(), {"--module", "dll"});
      run.kinds.push_back("--module found");
      continue;
    }
    if (isDll && (setting.dll.empty() || !Chance(random, 0.12))) continue;
    if (!isOut && !Chance(random, 0.6)) continue;
    Kind kind =
        run.calm ? Kind::Regular : RandomKind(random, argument.output, option == "--footage");
    if (run.calm && option == "--footage" && Chance(random, 0.2)) kind = Kind::Container;
    if (kind == Kind::Unreadable && !setting.unreadableWorks) kind = Kind::Regular;
    if ((kind == Kind::ReusedInput || kind == Kind::LinkToInput) && inputs.empty())
      kind = Kind::Regular;
    // What a regular file of this argument holds.
    std::string contents;
    if (option == "--script") contents = Script(random, run.calm);
    if (option == "--footage") contents = Bmp(random, run.calm);
    if (isDll) {
      std::ifstream file(setting.dll, std::ios::binary);
      contents.assign(std::istreambuf_iterator<char>(file), {});
      if (!run.calm && Chance(random, 0.1)) contents.resize(contents.size() / 2);
    }
    if (option == "--trace" && Chance(random, 0.5)) contents = "an earlier trace\n";
    std::string name = in + "/" + std::to_string(serial++) + option.substr(2);
    // A video's name says its format; now and then one that names none.
    if (option == "--video" && (run.calm || Chance(random, 0.8)))
      name += Chance(random, 0.5) ? ".mp4" : ".webm";
    if (kind == Kind::Container) name += Chance(random, 0.5) ? ".m3u8" : ".ffconcat";
    std::string path = name;
    switch (kind) {
      case Kind::Regular:
        if (isOut) {
          if (Chance(random, 0.5)) {
            fs::create_directories(name + "/frames");
            Write(name + "/preview.gif", "an earlier GIF");
            if (Chance(random, 0.5)) Write(name + "/frames/frame-00099.png", "an earlier frame");
          }
        } else if (!argument.output || !contents.empty()) {
          Write(name, contents);
        }
        break;
      case Kind::Symlink:
        if (isOut)
          fs::create_directories(name + ".target");
        else if (!argument.output || Chance(random, 0.5))
          Write(name + ".target", contents);  // else a dangling link
        fs::create_symlink(fs::path(name).filename().string() + ".target", name);
        break;
      case Kind::LinkToInput:
        fs::create_symlink(AnotherOpenOf(random, inputs, run), name);
        break;
      case Kind::LinkToProgram:
        fs::create_symlink(
            !setting.foundDll.empty() && Chance(random, 0.8) ? setting.foundDll : setting.program,
            name);
        break;
      case Kind::Container:
        container = name;
        break;
      case Kind::Fifo: {
        mkfifo(name.c_str(), 0666);
        const bool answered = !isOut && Chance(random, 0.8);
        if (answered) run.partners.push_back({name, !argument.output, contents});
        if (!answered && !isOut) run.waitsForever = true;
        break;
      }
      case Kind::Device:
        path = argument.output ? (Chance(random, 0.5) ? "/dev/null" : "/dev/stdout")
                               : (Chance(random, 0.5) ? "/dev/zero" : "/dev/null");
        break;
      case Kind::Folder:
        fs::create_directories(name);
        break;
      case Kind::Missing:
        if (Chance(random, 0.3)) path = name + "/deeper/still";
        break;
      case Kind::Unreadable:
        if (isOut) {
          fs::create_directories(name);
          chmod(name.c_str(), 0555);  // a folder that cannot be written
        } else {
          Write(name, contents);
          chmod(name.c_str(), 0);
        }
        break;
      case Kind::ReusedInput:
        path = inputs[size_t(Pick(random, 0, int(inputs.size()) - 1))];
        if (isOut) path = fs::path(path).parent_path().string();
        break;
    }
    if (kind != Kind::Regular && kind != Kind::Missing) run.plain = false;
    if (!argument.output) inputs.push_back(path);
    if (argument.output) outputs.push_back(isOut ? path + "/preview.gif" : path);
    run.args.push_back(option);
    run.args.push_back(argument.prefix + path);
    run.kinds.push_back(option + " " + KindName(kind));
  }
  if (!container.empty())
    Write(container, Container(random, container, run, inputs, outputs, setting));

  // Options within and beyond their limits.
  auto maybe = [&](double p, std::vector<std::string> words) {
    if (Chance(random, p)) run.args.insert(run.args.end(), words.begin(), words.end());
  };
  const bool wild = !run.calm && Chance(random, 0.1);
  int frames = wild ? Pick(random, -2, 200000) : Pick(random, 1, 40);
  int width = 640, height = 480;  // the program's own when --size is not given
  const bool sized = Chance(random, 0.7);
  if (sized) {
    width = wild ? Pick(random, 0, 5000) : Pick(random, 16, 96);
    height = wild ? Pick(random, 0, 5000) : Pick(random, 16, 72);
  }
  const bool pngFrames = Chance(random, 0.3);
  // A run the program takes ends well within the tool's wall bound; one
  // beyond the program's limits is refused before its first frame.
  const int64_t pixels = int64_t{width} * height;
  const bool taken = frames >= 1 && frames <= preview::MostFrames &&
                     std::min(width, height) >= preview::SmallestFrameSide &&
                     std::max(width, height) <= preview::LargestFrameSide &&
                     frames * pixels <= preview::MostRunPixels;
  const int64_t budget = pngFrames ? RunPixelBudget / 4 : RunPixelBudget;
  if (taken && frames * pixels > budget) frames = int(std::max<int64_t>(1, budget / pixels));
  run.args.push_back("--frames");
  run.args.push_back(std::to_string(frames));
  if (sized) {
    run.args.push_back("--size");
    run.args.push_back(std::to_string(width) + "x" + std::to_string(height));
  }
  maybe(0.2, {"--depth", run.calm || Chance(random, 0.8) ? "16" : "24"});
  if (pngFrames) run.args.push_back("--png-frames");
  maybe(0.2, {"--no-gif"});
  maybe(0.2, {"--no-sheet"});
  maybe(0.2, {"--no-curves"});
  maybe(0.2, {"--single-thread"});
  const int lowest = run.calm ? 1 : 0, beyond = run.calm ? 0 : 1;
  maybe(0.1, {"--sheet-every", std::to_string(Pick(random, lowest, 100))});
  maybe(0.1, {"--gif-delay", std::to_string(Pick(random, lowest, 1000 + beyond))});
  if (!run.calm) maybe(0.02, {"--no-such-option"});

  if (run.waitsForever || (!run.calm && Chance(random, 0.2))) {
    static const int signals[] = {SIGINT, SIGTERM, SIGHUP};
    run.signal = signals[Pick(random, 0, 2)];
    run.signalAfterMs = run.waitsForever ? Pick(random, 50, 800) : Pick(random, 0, 600);
  }
  return run;
}

}  // namespace invariants
