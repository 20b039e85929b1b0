// Preloaded into the launcher by a test: the listing of a folder fails with
// an I/O error after its first few entries, as a failing disk or a network
// file system can make it.
#include <dirent.h>
#include <dlfcn.h>

#include <cerrno>

extern "C" struct dirent* readdir(DIR* listing) {
  using Readdir = struct dirent* (*)(DIR*);
  static const auto real = reinterpret_cast<Readdir>(::dlsym(RTLD_NEXT, "readdir"));
  static int calls = 0;
  if (++calls > 3) {
    errno = EIO;
    return nullptr;
  }
  return real(listing);
}
