// allquorvane: joins every TrueType font file of the working directory into
// "fonts.ttc" by starting the collection tool: the one installed beside the
// launcher, else the one in the working directory.
//
// The tool is started with an argument vector, never through a shell, so no
// byte of a file name is interpreted, and names of any number and length
// reach it whole (on Windows: a command line quoted so that the C runtime
// splits it back into the same arguments). The launcher ends with the tool's
// exit status.
#include "font_names.h"
#include "messages.h"

#ifdef _WIN32
#include "windows_main.inc"
#else
#include "posix_main.inc"
#endif
