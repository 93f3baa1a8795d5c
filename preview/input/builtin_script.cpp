/*
 * Holds the effect script used when none is given, as plain text, together with the name that
 * stands in for its file name.
 */
#include "preview/input/builtin_script.h"

namespace preview {

const char BuiltInScriptName[] = "(built-in script)";

// The result points to a string literal, so it stays valid for the whole run and must not be
// freed. Everything between the raw literal's parentheses is script text, where quotes need no
// escaping and a C++ comment would become part of the script.
const char* BuiltInScript() {
  return R"(# The built-in effect script: one call per line, made just before the frame
# of that number is shown.  FRAME ROUTINE ARGUMENTS...

# The framework's handshake.
0    CheckModuleVersion     0 "Brennisk" 0 1
0    CheckEngineVersion
0    GetQRVFunctionsTable   count -1

# Zoom in to 2x for 51 frames; when the timer runs out the picture eases back.
20   SetScreenScale         0 50 2.0

# Turn 45 degrees about the centre for 61 frames.
110  SetScreenAngle         0 60 45

# Pivot at the top-left corner (AngleCR 0) and turn 30 degrees about it.
200  SetScreenAngleCR       0 90 0
200  SetScreenAngle         0 90 30

# Shift 60 pixels right and 20 down (vertical offset first) for 40 frames.
320  SetScreenPosition      0 39 20 60

# Zoom 1.5 and -20 degrees with no timer: held until something changes them.
390  SetScreenScale         0 -1 1.5
390  SetScreenAngle         0 -1 -20

# Reset: on the next frame every effect returns to neutral.
450  SetScreenResetTimer    0
)";
}

}  // namespace preview
