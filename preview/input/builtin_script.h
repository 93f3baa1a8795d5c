// The effect script the preview runs when it is given none.
#pragma once

namespace preview {

extern const char BuiltInScriptName[];
const char* BuiltInScript();

}  // namespace preview
