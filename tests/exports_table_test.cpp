// The exports' table against the two files written for the world outside:
// the public header (each prototype and pointer type, argument by argument,
// and the slot numbers) and the .def (the names the DLL exports). Both are
// read as text, as a framework's compiler and the linker read them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "exports/export_table.h"
#include "tests/support/build_paths.h"

namespace {

std::string ReadText(const char* path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string Trimmed(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// How the header spells each kind of argument.
const char* HeaderType(ExportKind kind) {
  switch (kind) {
    case ArgWord:
      return "qrv_int32";
    case ArgUnsigned:
      return "qrv_uint32";
    case ArgFloat:
      return "float";
    case ArgText:
      return "const char*";
    case ArgCount:
      return "qrv_int32*";
    default:
      return "?";
  }
}

// A parameter list as the table would write it: "qrv_int32 mode, float speed".
std::string TableParameters(const ExportRow& row) {
  std::string text;
  for (int i = 0; i < ExportArgumentCount(row); ++i)
    text += std::string(i ? ", " : "") + HeaderType(row.arguments[i].kind) + " " +
            row.arguments[i].name;
  return text.empty() ? "void" : text;
}

// A parameter list from the header, spaced the same way.
std::string HeaderParameters(const std::string& list) {
  std::string text;
  std::stringstream pieces(list);
  for (std::string piece; std::getline(pieces, piece, ',');) {
    piece = std::regex_replace(Trimmed(piece), std::regex(R"(\s+)"), " ");
    piece = std::regex_replace(piece, std::regex(R"(\s*\*\s*)"), "* ");
    text += (text.empty() ? "" : ", ") + piece;
  }
  return text;
}

// The slot enumerator's name for an export: SetScreenAngleCR is SET_SCREEN_ANGLE_CR.
std::string Enumerator(const std::string& name) {
  std::string text;
  for (size_t i = 0; i < name.size(); ++i) {
    if (i && std::isupper(static_cast<unsigned char>(name[i])) &&
        std::islower(static_cast<unsigned char>(name[i - 1])))
      text += '_';
    text += static_cast<char>(std::toupper(static_cast<unsigned char>(name[i])));
  }
  return text;
}

// Names under EXPORTS in a module-definition file.
std::vector<std::string> DefExports(const std::string& definition) {
  std::vector<std::string> names;
  bool inExports = false;
  std::stringstream lines(definition);
  for (std::string line; std::getline(lines, line);) {
    line = Trimmed(line.substr(0, line.find(';')));
    if (line.empty()) continue;
    if (line == "EXPORTS")
      inExports = true;
    else if (inExports)
      names.push_back(line.substr(0, line.find_first_of(" \t=@")));
  }
  return names;
}

using Found = std::map<std::string, std::vector<std::string>>;  // name: each "result(parameters)"

Found Matches(const std::string& header, const std::regex& pattern) {
  Found found;
  for (std::sregex_iterator m(header.begin(), header.end(), pattern), end; m != end; ++m)
    found[(*m)[2]].push_back(std::string((*m)[1]) + "(" + HeaderParameters((*m)[3]) + ")");
  return found;
}

// What disagrees between the table, the header and the .def, one line each.
std::vector<std::string> Disagreements(const std::string& header, const std::string& definition) {
  const Found routines =
      Matches(header, std::regex(R"((void\*|qrv_int32)\s+QRV_CDECL\s+(\w+)\s*\(([^)]*)\)\s*;)"));
  const Found pointers = Matches(
      header,
      std::regex(
          R"(typedef\s+(void\*|qrv_int32)\s*\(\s*QRV_CDECL\s*\*\s*(\w+)Proc\s*\)\s*\(([^)]*)\))"));
  std::map<std::string, int> slots, handshake;
  const std::regex slot(R"(QRV_(SLOT|HANDSHAKE)_(\w+)\s*=\s*(\d+))");
  for (std::sregex_iterator m(header.begin(), header.end(), slot), end; m != end; ++m)
    ((*m)[1] == "SLOT" ? slots : handshake)[(*m)[2]] = std::stoi((*m)[3]);
  const std::vector<std::string> exported = DefExports(definition);

  std::vector<std::string> faults;
  std::map<std::string, const ExportRow*> table;
  for (const ExportRow& row : Exports) {
    table[row.name] = &row;
    const std::string expected = std::string(row.result == ResultAddress ? "void*" : "qrv_int32") +
                                 "(" + TableParameters(row) + ")";
    for (const auto& [what, found] :
         {std::pair{"declared", &routines}, {"pointer type", &pointers}}) {
      const auto at = found->find(row.name);
      if (at == found->end())
        faults.push_back(std::string(row.name) + ": no " + what + " in the header");
      else if (at->second.size() != 1)
        faults.push_back(std::string(row.name) + ": " + what + " twice in the header");
      else if (at->second[0] != expected)
        faults.push_back(std::string(row.name) + ": " + what + " " + at->second[0] +
                         ", the table has " + expected);
    }
    if (std::count(exported.begin(), exported.end(), row.name) != 1)
      faults.push_back(std::string(row.name) + ": not exported once by the .def");
    for (const auto& [what, numbers] :
         {std::pair{"slot", &slots}, {"handshake slot", &handshake}}) {
      const auto at = numbers->find(Enumerator(row.name));
      const bool inHandshake = row.slot >= 0 && row.slot < handshake["NONE"];
      const bool wanted = what == std::string("slot") ? row.slot >= 0 : inHandshake;
      if (at == numbers->end() && wanted)
        faults.push_back(std::string(row.name) + ": no " + what + " enumerator in the header");
      else if (at != numbers->end() && at->second != row.slot)
        faults.push_back(std::string(row.name) + ": header's " + what + " " +
                         std::to_string(at->second) + ", the table's " + std::to_string(row.slot));
    }
  }
  for (const Found* found : {&routines, &pointers})
    for (const auto& [name, unused] : *found)
      if (!table.count(name)) faults.push_back(name + ": in the header, not in the table");
  for (const std::string& name : exported)
    if (!table.count(name)) faults.push_back(name + ": exported by the .def, not in the table");
  for (const auto& [name, number] : slots)
    if (name.starts_with("EMPTY_") && ExportAtSlot(number) != ExportCount)
      faults.push_back("QRV_SLOT_" + name + ": slot " + std::to_string(number) + " holds " +
                       Exports[ExportAtSlot(number)].name);
  return faults;
}

TEST(ExportsTable, AgreesWithThePublicHeaderAndTheDef) {
  const std::string header = ReadText(test_paths::PublicHeader());
  const std::string definition = ReadText(test_paths::DefFile());
  ASSERT_FALSE(header.empty()) << test_paths::PublicHeader();
  ASSERT_FALSE(definition.empty()) << test_paths::DefFile();
  EXPECT_EQ(Disagreements(header, definition), std::vector<std::string>{});
  EXPECT_EQ(DefExports(definition).size(), static_cast<size_t>(ExportCount));
}

// Each kind of disagreement, planted in a copy of the real files.
TEST(ExportsTable, ReportsEachKindOfDisagreement) {
  std::string header = ReadText(test_paths::PublicHeader());
  std::string definition = ReadText(test_paths::DefFile());
  ASSERT_FALSE(header.empty() || definition.empty());
  const auto plant = [](std::string& text, const std::string& from, const std::string& to) {
    const size_t at = text.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    text.replace(at, from.size(), to);
  };
  // A renamed parameter in a prototype, a float turned integer in a pointer type.
  plant(header, "SetScreenResetTimer(qrv_int32 timer);", "SetScreenResetTimer(qrv_int32 frames);");
  plant(header, "SetScreenAngleCRProc)(qrv_int32 mode, qrv_int32 timer, float factor)",
        "SetScreenAngleCRProc)(qrv_int32 mode, qrv_int32 timer, qrv_int32 factor)");
  // Two slots swapped, and a routine the table does not know.
  plant(header, "QRV_SLOT_SET_SCREEN_ANGLE = 9", "QRV_SLOT_SET_SCREEN_ANGLE = 10");
  plant(header, "QRV_SLOT_EMPTY_7 = 7", "QRV_SLOT_EMPTY_7 = 11");
  plant(header, "qrv_int32 QRV_CDECL CheckEngineVersion(void);",
        "qrv_int32 QRV_CDECL CheckEngineVersion(void);\nqrv_int32 QRV_CDECL SetScreenTint(void);");
  // An export dropped from the .def.
  plant(definition, "  SetScreenScaleFocusSpeed\n", "");
  EXPECT_EQ(Disagreements(header, definition),
            (std::vector<std::string>{
                "SetScreenResetTimer: declared qrv_int32(qrv_int32 frames), the table has "
                "qrv_int32(qrv_int32 timer)",
                "SetScreenScaleFocusSpeed: not exported once by the .def",
                "SetScreenAngle: header's slot 10, the table's 9",
                "SetScreenAngleCR: pointer type qrv_int32(qrv_int32 mode, qrv_int32 timer, "
                "qrv_int32 factor), the table has qrv_int32(qrv_int32 mode, qrv_int32 timer, "
                "float factor)",
                "SetScreenTint: in the header, not in the table",
                "QRV_SLOT_EMPTY_7: slot 11 holds SetScreenAngleFocusSpeed",
            }));
}

}  // namespace
